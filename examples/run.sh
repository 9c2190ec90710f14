#!/bin/sh
# Quick start: builds icvconv and the two modules if needed, converts the
# UCS-2LE sample text to EUC-KR and back, and shows what happened at each
# step. The build directory is ./build, or $BUILD_DIR.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build}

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
  run_quietly "configuring $build" cmake $generator -S "$root" -B "$build"
fi
echo "== building icvconv and the two modules"
run_quietly "building in $build" \
  cmake --build "$build" --target icvconv icvmod_ucs2le_euckr icvmod_euckr_ucs2le

# The tool's library finds the modules of the build tree beside it, as an
# installed one finds its own: no environment is needed.
unset ICV_MODULE_PATH
icvconv=$build/bin/icvconv
sample=$here/korean.utf16le.txt
work=$build/examples
mkdir -p "$work"

show_text() { # a UCS-2LE file, shown as UTF-8
  if command -v python3 >/dev/null 2>&1; then
    python3 -c 'import sys; sys.stdout.write(open(sys.argv[1], "rb").read().decode("utf-16-le"))' "$1"
  else
    echo "(python3 is needed to show the text)"
  fi
}

echo "== conversions available (icvconv -l)"
"$icvconv" -l

echo
echo "== the sample: $(wc -c <"$sample") bytes of UCS-2LE; its first 16 bytes"
od -An -tx1 -N16 "$sample"

echo
echo "== icvconv --count -f UCS-2LE -t EUC-KR -o $work/korean.euckr.txt"
"$icvconv" --count -f UCS-2LE -t EUC-KR -o "$work/korean.euckr.txt" "$sample" 2>&1
echo "EUC-KR: $(wc -c <"$work/korean.euckr.txt") bytes; its first 16 bytes"
od -An -tx1 -N16 "$work/korean.euckr.txt"

echo
echo "== back with icvconv -f EUC-KR -t UCS-2LE, shown as UTF-8"
"$icvconv" -f EUC-KR -t UCS-2LE -o "$work/korean.back.txt" "$work/korean.euckr.txt"
show_text "$work/korean.back.txt"
echo "(the syllables that KS X 1001 lacks came back as \"?\")"

echo
echo "== keeping them as hex text: --non-identical=hex; its last line, read back"
"$icvconv" -f UCS-2LE -t EUC-KR --non-identical=hex "$sample" | tail -n 1 |
  "$icvconv" -f EUC-KR -t UCS-2LE -o "$work/korean.hexline.txt"
show_text "$work/korean.hexline.txt"
"$icvconv" -f UCS-2LE -t EUC-KR --non-identical=hex "$sample" |
  "$icvconv" -f EUC-KR -t UCS-2LE --restore-hex=non-identical -o "$work/korean.restored.txt"
if cmp -s "$sample" "$work/korean.restored.txt"; then
  echo "restored with --restore-hex=non-identical: identical to the sample"
else
  echo "restored with --restore-hex=non-identical: differs from the sample" >&2
  exit 1
fi
