#!/usr/bin/env bash
# Editor take benchmark in Debian's Chromium: stop to transcript shown for 1- and 10-minute takes
# (encoding, upload, job), and the page's memory while recording 30 minutes with the WAV recorder.
# Usage: bash bench/editor_take.sh [minutes for the memory run]   (QUILLET_STANDIN_RTF, default 0.1)
exec bash "$(dirname "$0")/lib/node_bench.sh" editor_take.js "$@"
