#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
ctest --preset default

# Browser tests: the pages in Debian's Chromium against the quillet-server that the build just made.
(
  cd resources/tests
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
  CI=1 QUILLET_SERVER_BIN="${QUILLET_SERVER_BIN:-$PWD/../../binaries/quillet-server}" npx playwright test
)

# The Debian package: built, installed on this machine, run once as a new user, then purged (as root).
timeout --kill-after=60 900 bash packaging/tests/install_test.sh
