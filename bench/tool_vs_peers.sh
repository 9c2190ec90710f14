#!/usr/bin/env bash
# The tool as a whole process beside iconv(1) and uconv: each command reads
# a file and writes to /dev/null, pinned to one core, timed by hyperfine
# (no shell in between, median wall time). Two builds of icvconv: one
# configured without a build type (what a user who builds it gets) and one
# RelWithDebInfo (-O2, as distributions build it). The text is the
# benchmarks' Korean text (the Korean message catalogs' translations, as
# icv_bench --write_inputs saves it in UTF-8) repeated to the size asked,
# and its EUC-KR and CP949 forms as iconv(1) writes them; the 1 KB files
# are its first kilobyte, cut at a character's end.
#
# Usage: bench/tool_vs_peers.sh
#   ICV_BENCH_CPU   the core to pin to (default 2)
#   ICV_TOOL_MIB    MiB of UTF-8 text in the large file (default 256)
#   ICV_TOOL_RUNS   runs of each command on the large file (default 5; 200
#                   on 1 KB)
#   ICV_TOOL_SIZES  which files: "big small" (default), "big" or "small"
# Writes build-tool/tool.md (the table) and build-tool/*.json (hyperfine's).
set -euo pipefail
cd "$(dirname "$0")/.."
cpu=${ICV_BENCH_CPU:-2}
mib=${ICV_TOOL_MIB:-256}
runs=${ICV_TOOL_RUNS:-5}
command -v hyperfine >/dev/null || { echo "tool_vs_peers.sh: needs hyperfine" >&2; exit 1; }
command -v uconv >/dev/null || { echo "tool_vs_peers.sh: needs uconv (icu-devtools)" >&2; exit 1; }

declare -A builds=([default]=build-tool [o2]=build-tool-o2)
# Each build's modules find the transliteration library it makes, as
# installed modules find theirs: the first open loads it in every run.
for b in build-tool build-tool-o2; do
  type=()
  [ "$b" = build-tool-o2 ] && type=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  cmake -G Ninja -S . -B "$b" "${type[@]}" -DICV_BUILD_TESTS=OFF -DICV_BUILD_PYTHON=OFF \
    -DICV_TRANSLIT_PATH="$(realpath -m "$b/lib/cjkv_translit.so.1")" >/dev/null
done
cmake --build build-tool
cmake --build build-tool-o2

dir=build-tool/inputs
if [ ! -s "$dir/big.UTF-8" ]; then
  rm -rf "$dir" && mkdir -p "$dir"
  build-tool/bench/icv_bench --write_inputs="$dir/bench" >/dev/null
  piece="$dir/bench/UTF-8%EUC-KR.korean.in"
  target=$((mib * 1024 * 1024))
  : > "$dir/big.UTF-8"
  while [ "$(stat -c %s "$dir/big.UTF-8")" -lt "$target" ]; do
    cat "$piece" >> "$dir/big.UTF-8"
  done
  # One kilobyte, cut back to the end of a character.
  head -c 1024 "$piece" | iconv -c -f UTF-8 -t UTF-8 > "$dir/small.UTF-8" 2>/dev/null || true
  for cs in EUC-KR CP949; do
    iconv -f UTF-8 -t "$cs" "$dir/big.UTF-8" > "$dir/big.$cs"
    iconv -f UTF-8 -t "$cs" "$dir/small.UTF-8" > "$dir/small.$cs"
  done
fi

uconv_name() { [ "$1" = CP949 ] && echo windows-949 || echo "$1"; }
pin="taskset -c $cpu"
flows=("CP949 UTF-8" "EUC-KR UTF-8" "UTF-8 CP949" "UTF-8 EUC-KR")
out=build-tool/tool.md
{
  echo "| flow | input | iconv(1) | uconv | icvconv (no build type) | icvconv (RelWithDebInfo) | vs iconv(1) | vs uconv | -O2 over default |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
} > "$out"
for size in ${ICV_TOOL_SIZES:-big small}; do
  n=$runs
  [ "$size" = small ] && n=200
  for flow in "${flows[@]}"; do
    read -r from to <<<"$flow"
    file="$dir/$size.$from"
    json="build-tool/$size.$from.$to.json"
    hyperfine -N --warmup 1 --runs "$n" --export-json "$json" \
      "$pin iconv -f $from -t $to $file" \
      "$pin uconv -f $(uconv_name "$from") -t $(uconv_name "$to") $file" \
      "$pin ${builds[default]}/bin/icvconv -f $from -t $to $file" \
      "$pin ${builds[o2]}/bin/icvconv -f $from -t $to $file" >&2
    python3 - "$json" "$from → $to" "$(stat -c %s "$file")" >> "$out" <<'EOF'
import json, sys
r = [x["median"] for x in json.load(open(sys.argv[1]))["results"]]
size = int(sys.argv[3])
unit, k = ("ms", 1e3) if r[0] < 0.1 else ("s", 1)
cells = [f"{v * k:.3g} {unit}" for v in r]
shown = f"{size / 1e6:.3g} MB" if size >= 1e6 else f"{size:,} bytes"
print(f"| {sys.argv[2]} | {shown} | " + " | ".join(cells) +
      f" | {r[0] / r[2]:.2f}x | {r[1] / r[2]:.2f}x | {r[3] / r[2]:.2f} |")
EOF
  done
done
cat "$out"
