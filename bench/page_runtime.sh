#!/usr/bin/env bash
# Page runtime costs in Chromium (see page_runtime.js). Needs a built quillet-server and the browser
# test packages: cd resources/tests && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci
# Usage: bench/page_runtime.sh [path/to/quillet-server]   (EXPORT_MB=10 sets the export size)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export QUILLET_SERVER_BIN="$(realpath "${1:-$here/../binaries/quillet-server}")"
export NODE_PATH="$here/../resources/tests/node_modules"
exec node "$here/page_runtime.js"
