#!/usr/bin/env bash
# Dashboard load benchmark beside the gallery's, in Debian's Chromium (see dashboard_load.js).
# Usage: bash bench/dashboard_load.sh [runs]
exec bash "$(dirname "$0")/lib/node_bench.sh" dashboard_load.js "$@"
