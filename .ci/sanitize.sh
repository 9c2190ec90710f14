#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UBSan and runs the whole test
# suite, then with ThreadSanitizer and runs the threaded tests (every test
# whose name contains "Thread"). Any sanitizer report fails the run.
# Usage: .ci/sanitize.sh [asan|tsan]...   (default: both; JOBS=n to limit)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(asan tsan)

# Debug (-O0): the sanitizers find the same faults, and the test programs
# compile about three times faster than optimised, which dominates the run.
configure_and_build() { # dir sanitizers [targets...]
  local dir=$1 sanitizers=$2
  shift 2
  cmake -G Ninja -S . -B "$dir" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_BUILD_TYPE=Debug -DICV_SANITIZE="$sanitizers" \
    -DICV_BUILD_TESTS=ON -DICV_BUILD_BENCH=OFF >/dev/null
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

for suite in "${suites[@]}"; do
  start=$SECONDS
  case $suite in
  asan)
    configure_and_build build-asan address,undefined
    # A report aborts the process, so the test that triggered it fails; a
    # leak at exit is a report too. Death tests die through abort() on
    # purpose, in a child, and are not affected.
    ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:detect_invalid_pointer_pairs=1 \
    UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
      ctest --test-dir build-asan --output-on-failure -j "$jobs" --no-tests=error
    ;;
  tsan)
    # Only the programs that hold the threaded tests (and what they load).
    configure_and_build build-tsan thread flags_test host_tests detect_tests
    # TSan needs the address-space layout it was built for; a kernel with
    # more mmap randomisation than that makes it abort at start, so run
    # without randomisation where the machine allows it.
    run=()
    if setarch "$(uname -m)" -R true 2>/dev/null; then
      run=(setarch "$(uname -m)" -R)
    fi
    TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/reliability/tsan_suppressions.txt \
      "${run[@]}" ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
        -R 'Thread' --no-tests=error
    ;;
  *)
    echo "unknown suite $suite (asan or tsan)" >&2
    exit 2
    ;;
  esac
  echo "sanitize.sh: $suite passed in $((SECONDS - start)) s"
done
