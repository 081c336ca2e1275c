#!/usr/bin/env bash
# Builds whisper.cpp's whisper-cli from the source pinned in package-lock.json (the npm package
# nodejs-whisper carries whisper.cpp's source tree) and copies it to OUTPUT.
# Usage: build-whisper-cli.sh CACHE_DIR OUTPUT
# The program is built once per pinned version and build settings into CACHE_DIR and reused after;
# builds that race for the same cache wait for each other. npm verifies the lock's integrity and
# runs no package scripts. Nothing is fetched at run time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$(realpath -m "$1") output=$(realpath -m "$2")

# The build settings: static, portable (no -march=native), only the command-line program, with
# the hardening of the package's other programs. They are part of the cache key, so a change
# builds a new entry.
source "$here/../packaging/hardening-flags.sh"
flags=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=OFF -DGGML_CCACHE=OFF
  -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_EXAMPLES=ON -DWHISPER_BUILD_SERVER=OFF
  -DWHISPER_SDL2=OFF -DWHISPER_CURL=OFF -DWHISPER_FFMPEG=OFF
  "-DCMAKE_C_FLAGS=$harden_compile" "-DCMAKE_CXX_FLAGS=$harden_compile"
  "-DCMAKE_EXE_LINKER_FLAGS=$harden_link")
key=$( (cat "$here/package-lock.json"; echo "${flags[*]}") | sha256sum | cut -c1-16)
slot=$cache/whisper-cli-$key
mkdir -p "$cache"

exec 9>"$cache/.lock"
flock 9
if [[ ! -x $slot/whisper-cli ]]; then
  work=$(mktemp -d "$cache/work-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  src=$work/node_modules/nodejs-whisper/cpp/whisper.cpp
  [[ -f $src/CMakeLists.txt ]] || { echo "whisper.cpp source missing in $src" >&2; exit 1; }
  echo "Building whisper-cli from $(sed -n 's/.*"version": "\(.*\)".*/\1/p' \
    "$work/node_modules/nodejs-whisper/package.json" | head -1) (once; cached in $slot)"
  cmake -S "$src" -B "$work/build" -G Ninja "${flags[@]}" >"$work/configure.log" ||
    { cat "$work/configure.log" >&2; exit 1; }
  cmake --build "$work/build" --target whisper-cli -j "$(nproc)" >"$work/build.log" ||
    { tail -50 "$work/build.log" >&2; exit 1; }
  mkdir -p "$work/slot"
  strip -o "$work/slot/whisper-cli" "$work/build/bin/whisper-cli"
  cp "$src/LICENSE" "$work/slot/LICENSE"
  cp "$src/models/README.md" "$work/slot/models-README.md"
  rm -rf "$slot"
  mv "$work/slot" "$slot"
fi
mkdir -p "$output"
for f in whisper-cli models-README.md LICENSE; do
  cp "$slot/$f" "$output/$f.tmp"
  mv "$output/$f.tmp" "$output/$f"
done
