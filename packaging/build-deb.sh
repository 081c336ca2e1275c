#!/usr/bin/env bash
# Builds the Debian package: a release build whose shell reports the package kind "deb", installed
# under /usr and packed by CPack. Usage: packaging/build-deb.sh [BUILD_DIR]  (default: build-deb)
# Prints the path of the .deb it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build-deb}")

# Debian's hardening: fortified functions, stack protection, read-only relocations bound at start.
harden="-D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fcf-protection"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BUILD_TESTS=OFF \
  -DQUILLET_PACKAGE_KIND=deb -DQUILLET_BINARIES_DIR="$build/binaries" \
  -DCMAKE_C_FLAGS="$harden" -DCMAKE_CXX_FLAGS="$harden" -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro,-z,now" \
  >/dev/null
cmake --build "$build" -j "${QUILLET_JOBS:-$(nproc)}" >&2  # the log on standard error: callers keep the path
(cd "$build" && cpack -G DEB >&2)
ls -1 "$build"/quillet_*.deb
