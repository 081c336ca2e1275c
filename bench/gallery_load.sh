#!/usr/bin/env bash
# Gallery load benchmark in Debian's Chromium: 1,000 published stories, time to the last row drawn and
# bytes transferred on a cold load. Usage: bash bench/gallery_load.sh [runs]
exec bash "$(dirname "$0")/lib/node_bench.sh" gallery_load.js "$@"
