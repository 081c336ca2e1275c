#!/usr/bin/env bash
# Gallery load benchmark in Debian's Chromium: 1,000 published stories, time to the last row drawn and
# bytes transferred on a cold load. Usage: bash bench/gallery_load.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
[[ -x "${QUILLET_SERVER_BIN:-binaries/quillet-server}" ]] || bash scripts/build.sh
if [[ ! -d resources/tests/node_modules/playwright-core ]]; then
  (cd resources/tests && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
exec node bench/gallery_load.js "$@"
