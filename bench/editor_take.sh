#!/usr/bin/env bash
# Editor take benchmark in Debian's Chromium: stop to transcript shown for 1- and 10-minute takes
# (encoding, upload, job), and the page's memory while recording 30 minutes with the WAV recorder.
# Usage: bash bench/editor_take.sh [minutes for the memory run]   (QUILLET_STANDIN_RTF, default 0.1)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
[[ -x "${QUILLET_SERVER_BIN:-binaries/quillet-server}" ]] || bash scripts/build.sh
if [[ ! -d resources/tests/node_modules/playwright-core ]]; then
  (cd resources/tests && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
exec node bench/editor_take.js "$@"
