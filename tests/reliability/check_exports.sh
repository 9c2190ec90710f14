#!/usr/bin/env bash
# Compares the dynamic symbols a shared object defines with its committed
# list, so that nothing private leaks out and nothing public goes missing.
# Usage: check_exports.sh NM LIBRARY LIST
# Exit 77 (skipped) when the list has not been committed yet; the symbols
# are then printed so that they can be reviewed and committed.
set -euo pipefail
nm_tool=$1 lib=$2 list=$3

# Symbols that a sanitizer or the toolchain adds on its own are not part of
# the interface. A version node's own symbol is printed as NODE or as
# NODE@@NODE, depending on how the library was linked.
actual=$("$nm_tool" -D --defined-only "$lib" | awk '{ print $NF }' |
  sed -E 's/^([^@]+)@@\1$/\1/' |
  grep -Ev '^(__asan|__odr_asan|__ubsan|__tsan|__sanitizer|__sancov|__lsan)' |
  grep -Ev '^(_init|_fini|_edata|_end|__bss_start)$' | sort -u)

if [ ! -f "$list" ]; then
  echo "no committed export list $list; $lib exports:"
  echo "$actual"
  exit 77
fi
expected=$(grep -v '^#' "$list" | sed '/^$/d' | sort -u)
if [ "$actual" != "$expected" ]; then
  echo "exports of $lib differ from $list (< expected, > actual):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "$lib: $(echo "$actual" | wc -l) symbols as listed"
