#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan
# (build-fuzz/) and runs each for its own time, as many at once as there
# are cores, starting from the committed corpus and regression inputs. Any
# finding fails the run; its input is left in build-fuzz/artifacts/<target>/
# and belongs, once the fault is understood, in fuzz/regressions/<target>/.
#
# Each target's time is what it needs, from the committed corpus, to reach
# its coverage plateau, measured on one core (fuzz/README.md has the
# measurements); build-fuzz/<target>.cov logs its coverage over time (seconds,
# edges, features, corpus size) and fuzz/plateau.py summarises it, so a
# plateau can be checked again.
#
# Usage: .ci/fuzz.sh [target]...
#   FUZZ_SECONDS=n  every target runs n seconds instead of its own time
#   FUZZ_MERGE=1    afterwards, minimise what the runs found together with
#                   the committed corpus into fuzz/corpus/<target>/
#   JOBS=n          targets (and build jobs) at once; default: the cores
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A SECONDS_OF=(
  [fuzz_chunked]=420 [fuzz_chunked_reverse]=360 [fuzz_compose]=360
  [fuzz_hex_restore]=240 [fuzz_readers]=180
)

jobs=${JOBS:-$(nproc)}
targets=("$@")
# Longest first, so that on few cores the short ones fill in after them.
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_chunked fuzz_chunked_reverse fuzz_compose
                                     fuzz_hex_restore fuzz_readers)

cmake -G Ninja -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DICV_FUZZ=ON -DICV_SANITIZE=address,undefined \
  -DICV_BUILD_TESTS=OFF -DICV_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

# Prefixes each line with the seconds since the run began.
stamp() {
  local start=$SECONDS line
  while IFS= read -r line; do printf '%s %s\n' "$((SECONDS - start))" "$line"; done
}

# Runs one target; its verdict goes to build-fuzz/<target>.result.
run_target() {
  local t=$1 seconds=${FUZZ_SECONDS:-${SECONDS_OF[$1]:-60}}
  local work=build-fuzz/corpus/$t artifacts=build-fuzz/artifacts/$t
  local log=build-fuzz/$t.log
  rm -rf "$artifacts"
  mkdir -p "$work" "$artifacts"
  # New inputs go to the working corpus; the committed ones are only read.
  local inputs=("$work" "fuzz/corpus/$t") opts=()
  [ -d "fuzz/regressions/$t" ] && inputs+=("fuzz/regressions/$t")
  [ -f "fuzz/$t.dict" ] && opts+=(-dict="fuzz/$t.dict")
  local status=0
  (cd build-fuzz && exec "fuzz/$t" -max_total_time="$seconds" -max_len=1024 -timeout=60 \
      -rss_limit_mb=2048 -use_value_profile=1 -print_final_stats=1 \
      -artifact_prefix="../$artifacts/" "${opts[@]/#-dict=/-dict=../}" \
      "${inputs[@]/#/../}") 2>&1 | stamp >"$log" || status=$?
  sed -n 's/^\([0-9]*\) #[0-9]*.*cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/\1 \2 \3 \4/p' \
    "$log" >"build-fuzz/$t.cov"
  local cov
  cov=$(tail -n 1 "build-fuzz/$t.cov" | awk '{print $2 " edges, " $3 " features at " $1 " s"}')
  local found
  found=$(find "$artifacts" -type f | wc -l)
  if [ $status = 0 ] && [ "$found" = 0 ]; then
    echo "fuzz.sh: $t: ${seconds} s, $cov, no finding" >"build-fuzz/$t.result"
  else
    { echo "fuzz.sh: $t FOUND A FAULT; input in $artifacts/:"
      ls "$artifacts"
      grep -E 'FUZZ CHECK FAILED|ERROR:|SUMMARY:|^[0-9]+ +(at|context):|Assertion' "$log" | head -20
    } >"build-fuzz/$t.result"
    return 1
  fi
}

status=0
running=0
for t in "${targets[@]}"; do
  if [ $running -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
while [ $running -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
for t in "${targets[@]}"; do cat "build-fuzz/$t.result"; done

if [ "${FUZZ_MERGE:-0}" = 1 ]; then
  for t in "${targets[@]}"; do
    merged=build-fuzz/merged/$t
    rm -rf "$merged"
    mkdir -p "$merged"
    "build-fuzz/fuzz/$t" -merge=1 -max_len=1024 "$merged" "fuzz/corpus/$t" \
      "build-fuzz/corpus/$t" >"build-fuzz/$t.merge.log" 2>&1
    rm -rf "fuzz/corpus/$t"
    mv "$merged" "fuzz/corpus/$t"
    echo "fuzz.sh: $t: corpus of $(ls "fuzz/corpus/$t" | wc -l) inputs"
  done
fi
exit $status
