#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them pinned to one core: icv_bench
# (five repetitions of every benchmark, interleaved in random order so that a
# slow phase of the machine hits every converter alike), Python's codecs on
# the same inputs (bench/icv_python.py, where python3 is installed) and the
# memory figures; then writes bench/results.svg and bench/results.md.
#
# Usage: bench/run.sh [BUILD_DIR] [extra icv_bench flags]
#   ICV_BENCH_CPU      the core to pin to (default 2)
#   ICV_BENCH_REPS     repetitions (default 5)
#   ICV_BENCH_MIN_TIME seconds per benchmark and repetition (default 0.1)
#   ICV_BENCH_BUILD_TYPE the build type (default Release; empty: none given,
#                      which the build makes Release too)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
shift || true
cpu=${ICV_BENCH_CPU:-2}
reps=${ICV_BENCH_REPS:-5}
min_time=${ICV_BENCH_MIN_TIME:-0.1}
start=$SECONDS

# The modules look for the transliteration library at a path fixed when they
# are built; point them at the one this build makes, so that every open finds
# it as it does once installed, whatever lies at the system path.
translit=$(realpath -m "$build/lib/cjkv_translit.so.1")
cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE="${ICV_BENCH_BUILD_TYPE-Release}" -DICV_BUILD_BENCH=ON \
  -DICV_TRANSLIT_PATH="$translit" >/dev/null
cmake --build "$build" --target icv_bench icv_memory icv_policy cjkv_translit

pin=(taskset -c "$cpu")
table=()
python_json=()
if command -v python3 >/dev/null; then
  python3 bench/icv_python.py table "$build/python_table.tsv"
  table=(--python_table="$build/python_table.tsv")
fi

"${pin[@]}" "$build/bench/icv_bench" "${table[@]}" --benchmark_repetitions="$reps" \
  --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true \
  --benchmark_format=json "$@" > "$build/bench.json"
# Open and close again with nothing else open, in a process of their own.
"${pin[@]}" "$build/bench/icv_bench" --open_only --benchmark_repetitions="$reps" \
  --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true \
  --benchmark_format=json > "$build/open.json"
if [ ${#table[@]} -gt 0 ]; then
  rm -rf "$build/bench-inputs"
  "${pin[@]}" "$build/bench/icv_bench" "${table[@]}" --write_inputs="$build/bench-inputs" "$@"
  "${pin[@]}" python3 bench/icv_python.py measure "$build/bench-inputs" \
    --repetitions "$reps" > "$build/python.json"
  python_json=(--python "$build/python.json")
else
  echo "run.sh: python3 not found: the Python column stays empty" >&2
fi
"${pin[@]}" "$build/bench/icv_memory" > "$build/memory.json"
# What a character handled by a policy costs beside a plain one (README).
"${pin[@]}" "$build/bench/icv_policy" --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true > "$build/policy.txt"
elapsed=$((SECONDS - start))
python3 bench/plot.py "$build/bench.json" "$build/open.json" "${python_json[@]}" \
  --memory "$build/memory.json" --elapsed "$elapsed"
echo "run.sh: ${elapsed} s in all" >&2
