#!/usr/bin/env bash
# Fails when a shared object holds the same data object (a table) more than
# once: units that each keep a private copy of data they share make the
# library grow by the whole table per unit.
# Usage: check_tables_once.sh NM LIBRARY
# Exit 77 (skipped) when the library has no symbol table (stripped).
set -euo pipefail
nm_tool=$1 lib=$2

# Data objects of 1 KiB or more, by name and size, from the full symbol
# table: the copies of a private table are local symbols of one name.
symbols=$("$nm_tool" -S -C "$lib" 2>/dev/null | awk '$3 ~ /^[rRdDbB]$/' || true)
if [ -z "$symbols" ]; then
  echo "$lib has no symbol table to read"
  exit 77
fi
twice=$(echo "$symbols" | while read -r _ size _ name; do
  if (( 16#$size >= 1024 )); then echo "$size $name"; fi
done | sort | uniq -c | awk '$1 > 1')
if [ -n "$twice" ]; then
  echo "$lib holds these data objects more than once (copies, size in hex, name):"
  echo "$twice"
  exit 1
fi
echo "$lib: every table of 1 KiB or more stands once"
