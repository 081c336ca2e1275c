#!/usr/bin/env bash
# save_export from a page in the real shell: 1 MB and 50 MB, time per call and the shell's peak
# resident memory (the shell process itself; the web process is WebKit's). Usage:
#   QUILLET_BUILD_DIR=/path/to/build bash bench/shell_save_export.sh
source "$(dirname "$0")/shell_common.sh"
start_xvfb
dir=$(prepare_run save)
env $(run_env "$dir" bench) "$dir/bin/quillet" >"$dir/out.txt" 2>&1 &
pid=$!
pids+=($pid)
wait_report "$dir" loaded >/dev/null
rss_loaded=$(rss_kb $pid VmRSS)
wait_report "$dir" bench-done 300 >/dev/null
for size in 1048576 52428800; do
  line=$(wait_report "$dir" "bench-$size")
  echo "save_export $((size / 1048576)) MB: $(sed -E 's/.*"arrayMs":([0-9]+).*"invokeMs":([0-9]+).*/Array.from \1 ms, invoke (stringify + bridge + parse + write) \2 ms/' <<<"$line")"
  cmp -s <(python3 -c "import sys; sys.stdout.buffer.write(bytes(i*7%256 for i in range($size)))") \
    "$dir/downloads/bench-$size.bin" && echo "  file verified byte for byte"
done
echo "shell RSS after load: $((rss_loaded / 1024)) MB; peak (VmHWM): $(($(rss_kb $pid VmHWM) / 1024)) MB"
