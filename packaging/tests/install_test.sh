#!/usr/bin/env bash
# Installs the Debian package on this machine (dpkg, then apt-get for its dependencies), checks it
# with lintian, desktop-file-validate and appstreamcli, starts the installed shell under Xvfb as a
# fresh user would, and checks that its server runs from the installed paths with the user's XDG
# data folder, that the gallery is painted, that a story is saved and a recording transcribed by
# the installed whisper-cli with the user's speech model (the generated tiny one); then purges the
# package and checks that only the user's data is left.
# Needs root; skips otherwise. Usage: install_test.sh [PACKAGE.deb]  (default: build-deb.sh builds it)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
if [[ $(id -u) != 0 ]]; then
  echo "install test skipped: it installs a package and needs root"
  exit 0
fi
exec 8>/var/lock/quillet-install-test.lock
flock 8  # one install test per machine at a time

deb=${1:-$(bash "$repo/packaging/build-deb.sh" "$repo/build-deb" | tail -1)}
work=$(mktemp -d /tmp/quillet-install.XXXXXX)
pids=()
faults=0
fail() { echo "FAULT: $*"; faults=$((faults + 1)); }
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  dpkg -s quillet >/dev/null 2>&1 && dpkg --purge quillet >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$repo/packaging/tests/install_helpers.sh"

check_package_files "$deb"

echo "installing $deb"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
  apt-get -o DPkg::Lock::Timeout=600 install -f -y -q --no-install-recommends >>"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "the package's dependencies could not be installed"; exit 1; }
fi
dpkg -s quillet | grep -q '^Status: install ok installed' || fail "the package is not installed"

user=$work/user
data=$user/data/com.orvelle.quillet
mkdir -p "$user"/{home,config,data} "$data/speech"
python3 "$repo/server/tests/support/make_tiny_model.py" "$data/speech/model.bin"
start_xvfb
run_installed_shell "$user"
check_server_environment "$user"
wait_for_gallery || fail "the gallery was not painted within 60 s"
check_story_and_transcription

stop_installed_shell
echo "purging"
dpkg --purge quillet >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purge failed"; }
check_nothing_left_but_user_data "$data"

((faults == 0)) && echo "install test: the installed application works and purges cleanly"
((faults == 0))
