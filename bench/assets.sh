#!/usr/bin/env bash
# The embedded asset store: build-time cost of embedding resources/public (hyperfine), the store's
# sizes, and the decompression time per application-scheme request.
# Usage: bench/assets.sh [BUILD_DIR]  (default: build; the build must be done). Needs hyperfine
# (QUILLET_BENCH=1 scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== embedding resources/public ($(du -sh resources/public | cut -f1), $(find resources/public -type f | wc -l) files)"
hyperfine --warmup 1 --runs 5 \
  "$build/src/quillet_embed_assets resources/public $work/assets_data.cpp"
hyperfine --runs 3 \
  "c++ -std=c++20 -O2 -Isrc/lib -c $work/assets_data.cpp -o $work/assets_data.o"

echo "== store sizes and decode time per request"
# shellcheck disable=SC2046
c++ -std=c++20 -O2 -Isrc/lib bench/asset_lookup.cpp "$build/src/libquillet_assets.a" \
  $(pkg-config --libs libbrotlidec gio-2.0 webkit2gtk-4.1) -o "$work/asset_lookup"
"$work/asset_lookup"
