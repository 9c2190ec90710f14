#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan
# (build-fuzz/) and runs each for a bounded time, starting from the
# committed corpus and regression inputs. Any finding fails the run; its
# input is left in build-fuzz/artifacts/<target>/ and belongs, once the
# fault is understood, in fuzz/regressions/<target>/.
# Usage: .ci/fuzz.sh [target]...   FUZZ_SECONDS=n per target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(fuzz_chunked fuzz_chunked_reverse fuzz_hex_restore fuzz_readers)

cmake -G Ninja -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DICV_FUZZ=ON -DICV_SANITIZE=address,undefined \
  -DICV_BUILD_TESTS=OFF -DICV_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
status=0
for t in "${targets[@]}"; do
  work=build-fuzz/corpus/$t artifacts=build-fuzz/artifacts/$t
  mkdir -p "$work" "$artifacts"
  # New inputs go to the working corpus; the committed ones are only read.
  inputs=("$work" "fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && inputs+=("fuzz/regressions/$t")
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  log=build-fuzz/$t.log
  if "build-fuzz/fuzz/$t" -max_total_time="$seconds" -max_len=1024 -timeout=10 \
      -rss_limit_mb=2048 -use_value_profile=1 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${dict[@]}" "${inputs[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz.sh: $t: $runs runs in ${seconds} s, no finding"
  else
    status=1
    echo "fuzz.sh: $t FOUND A FAULT; input in $artifacts/:" >&2
    ls "$artifacts" >&2
    grep -E 'FUZZ CHECK FAILED|ERROR:|SUMMARY:|^  (at|context):' "$log" | head -20 >&2
  fi
done
exit $status
