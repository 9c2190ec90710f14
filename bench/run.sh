#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them (five repetitions, interleaved
# in random order so that a slow phase of the machine hits every converter
# alike) and the memory check, and writes bench/results.svg and
# bench/results.md. Usage: bench/run.sh [BUILD_DIR] [extra icv_bench flags]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
shift || true

cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DICV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target icv_bench icv_memory
"$build/bench/icv_bench" --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_format=json "$@" > "$build/bench.json"
"$build/bench/icv_memory" > "$build/memory.json"
python3 bench/plot.py "$build/bench.json" --memory "$build/memory.json"
