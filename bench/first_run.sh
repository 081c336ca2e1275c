#!/usr/bin/env bash
# First launch to the first transcript on screen, in the real desktop window: a new user (no language,
# no speech model) picks Portuguese, installs the model offered from a local file (a tiny
# random-weight model), skips the AI key, records a 4-second chapter from a PulseAudio virtual
# microphone and waits for its transcript, with the real whisper-cli. The clicks take no time: the
# figures are the application's share. Prints each run's moments and their medians.
# Usage: bash bench/first_run.sh [runs]   (QUILLET_BUILD_DIR, default build; QUILLET_SERVER_BIN)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=${QUILLET_BUILD_DIR:-$repo/build}
server=${QUILLET_SERVER_BIN:-$repo/binaries/quillet-server}
whisper=$build/app/whisper/whisper-cli
[[ -x "$build/app/quillet" && -x "$server" && -x "$whisper" ]] || { echo "build first: cmake --build build" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((i = 1; i <= runs; i++)); do
  echo "run $i of $runs" >&2
  bash "$repo/resources/tests/desktop/first_run.sh" "$build/app/quillet" "$server" "$whisper" 2>/dev/null \
    | grep -E '^[a-zA-Z]+ +[0-9.]+ s$' | tee -a "$out" >&2
done
echo "median of $runs runs, seconds from the shell's launch:"
python3 - "$out" <<'PY'
import statistics, sys
from collections import defaultdict
seen = defaultdict(list)
for line in open(sys.argv[1]):
    key, value, _ = line.split()
    seen[key].append(float(value))
for key, values in sorted(seen.items(), key=lambda kv: statistics.median(kv[1])):
    print(f"  {key:16} {statistics.median(values):6.2f}  (best {min(values):.2f}, worst {max(values):.2f})")
PY
