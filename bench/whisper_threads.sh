#!/usr/bin/env bash
# whisper-cli's time for a 3-minute recording with the tiny generated model at 1, 2, 4 and all
# threads, on an idle machine and with every core loaded by stress-ng, with OpenMP's waiting
# passive (what the server sets) and at its busy default. Loaded runs stop after LIMIT seconds
# (default 30).
# Usage: bash bench/whisper_threads.sh [BUILD_DIR]   (QUILLET_BENCH=1 scripts/install-deps.sh
# installs stress-ng)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
cli=$build/whisper-cli/whisper-cli
limit=${LIMIT:-30}
[[ -x $cli ]] || { echo "build first: $cli is missing" >&2; exit 1; }
command -v stress-ng >/dev/null || { echo "stress-ng is missing (QUILLET_BENCH=1 bash scripts/install-deps.sh)" >&2; exit 1; }
work=$(mktemp -d /tmp/quillet-whisper-bench.XXXXXX)
stress=""
trap '[[ -n $stress ]] && kill $stress 2>/dev/null; rm -rf "$work"' EXIT

python3 "$repo/server/tests/support/make_tiny_model.py" "$work/model.bin"
espeak-ng -w "$work/part.wav" "I was born in a small village by the sea, where my father built boats \
and my mother sold bread at the market every morning before the sun came up."
sox "$work/part.wav" -r 16000 -c 1 -b 16 "$work/part16.wav"
parts=()
for _ in $(seq 40); do parts+=("$work/part16.wav"); done
sox "${parts[@]}" "$work/long.wav" trim 0 180
echo "recording: $(soxi -D "$work/long.wav") s; cores: $(nproc); model: tiny generated (Q4_0)"

# run THREADS POLICY: "wall/cpu" seconds for one transcription, or ">LIMIT" when it was stopped.
# -nf (no temperature fallback): the random model's decoding never satisfies the fallback checks.
run() {
  local TIMEFORMAT='%R %U %S' times
  if ! times=$( { time env ${2:+OMP_WAIT_POLICY=$2} timeout "$limit" "$cli" -m "$work/model.bin" \
    -f "$work/long.wav" -l auto -t "$1" -nf -otxt -of "$work/out" -np >/dev/null 2>&1; } 2>&1); then
    echo ">$limit"
    return
  fi
  awk '{ printf "%.1f/%.1f", $1, $2 + $3 }' <<<"$times"
}

row() {  # row LABEL POLICY THREADS...
  local label=$1 policy=$2
  shift 2
  printf '%-7s %-8s' "$label" "${policy:-default}"
  for t in "$@"; do printf '  t=%-2s %11s' "$t" "$(run "$t" "$policy")"; done
  echo
}
all=$(nproc)
load=$(cut -d' ' -f1 /proc/loadavg)
# The server's choice for one job (whisper_threads): the free cores by the load average, 1 to 4.
chosen=$(awk -v c="$all" -v l="$load" 'BEGIN { b = int(l); if (b < l) b++; f = c - b;
  if (f < 1) f = 1; if (f > 4) f = 4; print f }')
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); the server would give one job $chosen threads"
echo "machine waiting   wall/cpu seconds for the 3-minute recording (t = threads)"
row idle PASSIVE 1 2 4 "$all"
row idle "" 1 2 4 "$all"
# Loaded: every core busy with stress-ng, kept short (other people share the machine; LOADED=0
# leaves this out).
[[ ${LOADED:-1} == 0 ]] && exit 0
stress-ng --cpu "$all" --timeout $((limit * 6))s >/dev/null 2>&1 &
stress=$!
sleep 1
row loaded PASSIVE 1 2 4 "$all"
row loaded "" 4 "$all"
kill $stress 2>/dev/null || true
stress=""
