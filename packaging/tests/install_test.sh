#!/usr/bin/env bash
# Installs the Debian package on this machine (apt-get installs the .deb with dpkg and fetches its
# dependencies), checks it with lintian, desktop-file-validate and appstreamcli, starts the
# installed shell under Xvfb as a new system user with an empty environment, and checks that its
# server runs from the installed paths with the user's XDG data folder, that the gallery is
# painted, that the speech model is downloaded through the application (from a loopback server
# that serves the generated tiny model as ggml-base.bin, checked against its SHA-1), that a story
# is saved and a recording transcribed by the installed whisper-cli; then purges the package and
# checks that only the user's data is left. Whatever happens, the package is purged and the user
# removed at the end.
# Needs root; skips otherwise. Usage: install_test.sh [PACKAGE.deb]  (default: build-deb.sh builds it)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
if [[ $(id -u) != 0 ]]; then
  echo "install test skipped: it installs a package and needs root"
  exit 0
fi
exec 8>/var/lock/quillet-install-test.lock
flock 8  # one install test per machine at a time

deb=$(realpath "${1:-$(bash "$repo/packaging/build-deb.sh" "$repo/build-deb" | tail -1)}")
work=$(mktemp -d /tmp/quillet-install.XXXXXX)
chmod 755 "$work"
pids=()
test_user=""
faults=0
fail() { echo "FAULT: $*"; faults=$((faults + 1)); }
source "$repo/packaging/tests/install_helpers.sh"
cleanup() {
  stop_pids
  dpkg -s quillet >/dev/null 2>&1 && purge_package >/dev/null 2>&1 || true
  [[ -n $test_user ]] && userdel "$test_user" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

check_package_files "$deb"
# A package left by an install test that was killed goes first.
if dpkg -s quillet >/dev/null 2>&1; then purge_package >/dev/null 2>&1 || true; fi
note_package_paths "$deb"
install_package "$deb"

user=$work/user
data=$user/data/com.orvelle.quillet
make_test_user "$user"
start_xvfb
start_model_server
run_installed_shell "$user"
check_server_environment "$user"
wait_for_gallery >/dev/null || fail "the gallery was not painted within 60 s"
check_model_download "$data"
check_story_and_transcription

stop_installed_shell
echo "purging"
purge_package >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge failed"; }
check_nothing_left_but_user_data "$data"

((faults == 0)) && echo "install test: the installed application works and purges cleanly"
((faults == 0))
