#!/usr/bin/env bash
# Runs a browser benchmark script of bench/ with node, after installing what it needs: the system
# packages, a built quillet-server (unless QUILLET_SERVER_BIN names one) and the browser test packages.
# Usage: bash bench/lib/node_bench.sh NAME.js [arguments of the script]
set -euo pipefail
cd "$(dirname "$0")/../.."
script="bench/${1:?usage: bench/lib/node_bench.sh NAME.js [arguments]}"
shift
bash scripts/install-deps.sh
[[ -x "${QUILLET_SERVER_BIN:-binaries/quillet-server}" ]] || bash scripts/build.sh
if [[ ! -d resources/tests/node_modules/playwright-core ]]; then
  (cd resources/tests && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
exec node "$script" "$@"
