#!/bin/sh
# Quick start: builds icvconv and the modules it needs if they are not
# built, then does what a Korean user tries first: converts the UTF-8
# sample to EUC-KR and back, to CP949 (which has every modern syllable)
# and back, and keeps what EUC-KR lacks as hex text that comes back intact.
# The build directory is ./build-example, configured without the tests and
# benchmarks (so that neither GoogleTest nor ICU is needed), or $BUILD_DIR,
# an existing build tree (the CTest examples_run passes its own).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build-example}
jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)

# Quiet while it works; what the build printed is shown when it fails.
log=$(mktemp "${TMPDIR:-/tmp}/icv-example.XXXXXX")
trap 'rm -f "$log"' EXIT
run_quietly() { # what, command...
  what=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "examples/run.sh: $what failed (output above)" >&2
    exit 1
  fi
}
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "== configuring $build"
  generator=
  command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
  # shellcheck disable=SC2086
  run_quietly "configuring $build" cmake $generator -S "$root" -B "$build" \
    -DICV_BUILD_TESTS=OFF -DICV_BUILD_BENCH=OFF
fi
echo "== building icvconv and the UTF-8 modules of EUC-KR and CP949"
run_quietly "building in $build" \
  cmake --build "$build" --parallel "$jobs" --target icvconv icvmod_utf8_euckr \
  icvmod_euckr_utf8 icvmod_utf8_cp949 icvmod_cp949_utf8

# The tool's library finds the modules of the build tree beside it, as an
# installed one finds its own: no environment is needed.
unset ICV_MODULE_PATH
icvconv=$build/bin/icvconv
sample=$here/korean.utf8.txt
work=$build/examples
mkdir -p "$work"

echo "== $(wc -l <"$sample") lines of Korean in UTF-8 ($(wc -c <"$sample") bytes); its first line"
head -n 1 "$sample"

echo
echo "== icvconv --count -f UTF-8 -t EUC-KR -o $work/korean.euckr.txt"
"$icvconv" --count -f UTF-8 -t EUC-KR -o "$work/korean.euckr.txt" "$sample" 2>&1
echo "EUC-KR: $(wc -c <"$work/korean.euckr.txt") bytes; its first 16 bytes"
od -An -tx1 -N16 "$work/korean.euckr.txt"

echo
echo "== back with icvconv -f EUC-KR -t UTF-8: the last line"
"$icvconv" -f EUC-KR -t UTF-8 -o "$work/korean.back.txt" "$work/korean.euckr.txt"
tail -n 1 "$work/korean.back.txt"
echo "(the two syllables that KS X 1001 lacks came back as \"?\")"

echo
echo "== the same with CP949, which has all 11,172 syllables"
"$icvconv" -f UTF-8 -t CP949 "$sample" | "$icvconv" -f CP949 -t UTF-8 >"$work/korean.cp949.back.txt"
if cmp -s "$sample" "$work/korean.cp949.back.txt"; then
  echo "UTF-8 to CP949 and back: identical to the sample"
else
  echo "UTF-8 to CP949 and back: differs from the sample" >&2
  exit 1
fi

echo
echo "== keeping them as hex text: --non-identical=hex; the last line, and the round trip"
"$icvconv" -s -f UTF-8 -t EUC-KR --non-identical=hex "$sample" | tail -n 1 |
  "$icvconv" -f EUC-KR -t UTF-8
"$icvconv" -s -f UTF-8 -t EUC-KR --non-identical=hex "$sample" |
  "$icvconv" -f EUC-KR -t UTF-8 --restore-hex=non-identical -o "$work/korean.restored.txt"
if cmp -s "$sample" "$work/korean.restored.txt"; then
  echo "restored with --restore-hex=non-identical: identical to the sample"
else
  echo "restored with --restore-hex=non-identical: differs from the sample" >&2
  exit 1
fi
