#!/usr/bin/env bash
# The Debian package: its size, its installed size, and the cold start of the installed
# application (from starting /usr/bin/quillet as a new user to the gallery painted in the window,
# seen by sampling the screen), median of RUNS; each start is a new system user's first, with
# empty XDG folders. Installs the package and purges it at the end;
# needs root. Usage: RUNS=5 bash bench/installed_app.sh [PACKAGE.deb]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
[[ $(id -u) == 0 ]] || { echo "needs root: it installs the package" >&2; exit 1; }
exec 8>/var/lock/quillet-install-test.lock
flock 8
deb=$(realpath "${1:-$(bash "$repo/packaging/build-deb.sh" "$repo/build-deb" | tail -1)}")
work=$(mktemp -d /tmp/quillet-bench-install.XXXXXX)
pids=()
test_user=""
fail() { echo "FAULT: $*" >&2; }
source "$repo/packaging/tests/install_helpers.sh"
trap 'stop_pids
  dpkg -s quillet >/dev/null 2>&1 && purge_package >/dev/null 2>&1 || true
  [[ -n $test_user ]] && userdel "$test_user" 2>/dev/null || true
  rm -rf "$work"' EXIT
chmod 755 "$work"

install_package "$deb" >/dev/null
echo "package: $(($(stat -c %s "$deb") / 1024)) KiB ($(basename "$deb")); installed size:" \
  "$(dpkg-query -W -f='${Installed-Size}' quillet) KiB (dpkg's Installed-Size); on disk:" \
  "$(du -sk /usr/lib/Quillet | cut -f1) KiB in /usr/lib/Quillet + $(du -ck /usr/bin/quillet \
    /usr/bin/quillet-server | tail -1 | cut -f1) KiB in /usr/bin"

make_test_user "$work/user-0"
models_url=""
start_xvfb
times=()
for i in $(seq "$runs"); do
  user=$work/user-$i  # a new user's empty folders at each start
  mkdir -p "$user"/{home,config,data,runtime}
  chmod 700 "$user/runtime"
  chown -R "$test_user:" "$user"
  t0=$(date +%s%3N)
  run_installed_shell "$user"
  times+=($(wait_for_gallery "$t0")) || { echo "run $i: the gallery was not painted" >&2; exit 1; }
  stop_installed_shell
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "cold start to the gallery painted (median of $runs): $(median "${times[@]}") ms [${times[*]}]" \
  "(load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores)"
