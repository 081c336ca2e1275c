#!/usr/bin/env bash
# Builds the Debian package: a release build whose shell reports the package kind "deb", installed
# under /usr and packed by CPack. Usage: packaging/build-deb.sh [BUILD_DIR]  (default: build-deb)
# Prints the path of the .deb it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build-deb}")

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BUILD_TESTS=OFF \
  -DQUILLET_PACKAGE_KIND=deb -DQUILLET_BINARIES_DIR="$build/binaries" >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
ls -1 "$build"/quillet_*.deb
