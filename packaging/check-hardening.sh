#!/usr/bin/env bash
# Checks that each given ELF program carries Debian's hardening: position-independent, read-only
# relocations bound at start (RELRO and BIND_NOW), stack protection, and fortified functions.
# Prints what each program lacks and exits 1 when any lacks something.
# Usage: check-hardening.sh PROGRAM...
set -euo pipefail
command -v readelf >/dev/null || { echo "readelf is missing (binutils)" >&2; exit 1; }
status=0
for program in "$@"; do
  missing=()
  readelf -hW "$program" | grep -q 'Type:[[:space:]]*DYN' || missing+=(PIE)
  readelf -lW "$program" | grep -q GNU_RELRO || missing+=(RELRO)
  readelf -dW "$program" | grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
    missing+=(BIND_NOW)
  symbols=$(readelf --dyn-syms -W "$program")
  grep -q '__stack_chk_fail' <<<"$symbols" || missing+=(stack-protector)
  grep -Eq '__[a-z0-9_]+_chk(@|$| )' <<<"$symbols" || missing+=(fortify)
  if ((${#missing[@]})); then
    echo "$program lacks: ${missing[*]}" >&2
    status=1
  fi
done
exit $status
