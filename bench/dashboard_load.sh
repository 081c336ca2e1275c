#!/usr/bin/env bash
# Dashboard load benchmark beside the gallery's, in Debian's Chromium (see dashboard_load.js).
# Usage: bash bench/dashboard_load.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
[[ -x "${QUILLET_SERVER_BIN:-binaries/quillet-server}" ]] || bash scripts/build.sh
if [[ ! -d resources/tests/node_modules/playwright-core ]]; then
  (cd resources/tests && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
exec node bench/dashboard_load.js "$@"
