#!/usr/bin/env bash
# Builds the Debian package: a release build whose shell reports the package kind "deb", installed
# under /usr and packed by CPack. Usage: packaging/build-deb.sh [BUILD_DIR]  (default: build-deb)
# Prints the path of the .deb it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build-deb}")

source packaging/hardening-flags.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BUILD_TESTS=OFF \
  -DQUILLET_PACKAGE_KIND=deb -DQUILLET_BINARIES_DIR="$build/binaries" \
  -DCMAKE_C_FLAGS="$harden_compile" -DCMAKE_CXX_FLAGS="$harden_compile" \
  -DCMAKE_EXE_LINKER_FLAGS="$harden_link" \
  >/dev/null
cmake --build "$build" -j "${QUILLET_JOBS:-$(nproc)}" >&2  # the log on standard error: callers keep the path
(cd "$build" && cpack -G DEB >&2)
ls -1 "$build"/quillet_*.deb
