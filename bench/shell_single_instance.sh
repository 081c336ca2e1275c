#!/usr/bin/env bash
# The one-instance shell: how long a second launch takes to hand over to the running window and
# exit, and how long the story server lives on after its shell is killed (SIGKILL). Usage:
#   QUILLET_BUILD_DIR=/path/to/build RUNS=10 bash bench/shell_single_instance.sh
source "$(dirname "$0")/shell_common.sh"
runs=${RUNS:-10}
start_xvfb
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
alive() { [[ -r /proc/$1/stat ]] && ! awk '{exit !($3 == "Z")}' "/proc/$1/stat"; }

dir=$(prepare_run first)
env $(run_env "$dir" blank) "$dir/bin/quillet" >"$dir/out.txt" 2>&1 &
first=$!
pids+=($first)
wait_report "$dir" loaded >/dev/null
handover_ms=()
for i in $(seq "$runs"); do
  t0=$(now_ms)
  env $(run_env "$dir" blank) "$dir/bin/quillet" >/dev/null 2>&1
  handover_ms+=($(($(now_ms) - t0)))
done
starts=$(wc -l <"$dir/standin/starts.txt")
kill "$first"; wait "$first" 2>/dev/null || true  # the kill runs below need the bus to themselves

gone_ms=()
for i in $(seq "$runs"); do
  run=$(prepare_run "kill-$i")
  env $(run_env "$run" blank) "$run/bin/quillet" >/dev/null 2>&1 &
  shell=$!
  wait_report "$run" loaded >/dev/null
  server=$(head -1 "$run/standin/starts.txt")
  t0=$(now_ms)
  kill -9 "$shell"; wait "$shell" 2>/dev/null || true
  while alive "$server"; do sleep 0.005; done
  gone_ms+=($(($(now_ms) - t0)))
done
echo "second launch hands over and exits (median of $runs): $(median "${handover_ms[@]}") ms" \
  "[${handover_ms[*]}]; servers started in all: $starts"
echo "server gone after SIGKILL of its shell (median of $runs): $(median "${gone_ms[@]}") ms" \
  "[${gone_ms[*]}]"
