#!/usr/bin/env bash
# Checks the two layouts of a build tree: the development layout beside the built shell, and the
# installed layout that `cmake --install` (and so the Debian package) writes under /usr.
# Usage: layout_test.sh BUILD_DIR SHELL_DIR SOURCE_DIR IDENTIFIER. Prints each fault; exits 1 if
# there was one.
set -uo pipefail
build=$1 shell_dir=$2 source=$3 id=$4
faults=0
fail() { echo "FAULT: $*"; faults=$((faults + 1)); }

check_resources() {  # check_resources DIR: what the server is handed, relative to a resource directory
  local dir=$1
  [[ -d $dir/node_modules ]] || fail "$dir/node_modules is missing"
  [[ -x $dir/whisper/whisper-cli ]] || fail "$dir/whisper/whisper-cli is missing"
  [[ -L $dir/ffmpeg/ffmpeg ]] || fail "$dir/ffmpeg/ffmpeg is not a link to the machine's ffmpeg"
  diff -r "$source/resources/public" "$dir/public" >/dev/null || fail "$dir/public differs from resources/public"
}

# Development layout: the shell's own directory is its resource directory.
check_resources "$shell_dir"
[[ -x $shell_dir/quillet-server ]] || fail "no executable quillet-server beside the development shell"
[[ $(readlink -f "$shell_dir/public") == $(readlink -f "$source/resources/public") ]] ||
  fail "development public is not resources/public itself"

# Installed layout.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install failed"
usr=$stage/usr
for program in quillet quillet-server; do
  [[ -x $usr/bin/$program ]] || fail "/usr/bin/$program is missing"
done
check_resources "$usr/lib/Quillet"
[[ $(readlink "$usr/lib/Quillet/ffmpeg/ffmpeg") == ../../../bin/ffmpeg ]] ||
  fail "/usr/lib/Quillet/ffmpeg/ffmpeg is not the relative link to /usr/bin/ffmpeg"
entry=$usr/share/applications/$id.desktop
[[ -f $entry ]] || fail "the desktop entry $id.desktop is missing"
desktop-file-validate "$entry" || fail "the desktop entry is invalid"
# Launchers group the window under the entry by the identifier: window class and icon name.
grep -qx "StartupWMClass=$id" "$entry" || fail "StartupWMClass is not $id"
grep -qx "Icon=$id" "$entry" || fail "Icon is not $id"
for icon in 32x32/apps/$id.png 128x128/apps/$id.png 256x256/apps/$id.png scalable/apps/$id.svg; do
  [[ -s $usr/share/icons/hicolor/$icon ]] || fail "icon $icon is missing"
done

((faults == 0)) && echo "both layouts hold"
((faults == 0))
