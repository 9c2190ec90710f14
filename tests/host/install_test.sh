#!/bin/sh
# Installs the build tree into a scratch prefix and checks what a user of
# the installed tree gets: the layout, the symbols libicv.so exports, a C11
# program built with pkg-config, a CMake project using find_package(icv)
# and the installed icvconv. Then configures a second build for a scratch
# prefix to show that a real install finds its modules with no environment.
#
# usage: install_test.sh SOURCE BUILD CMAKE CC MAKE_PROGRAM LIBDIR BINDIR INCLUDEDIR MANDIR
set -eu

source_dir=$1 build=$2 cmake=$3 cc=$4 make_program=$5
libdir=$6 bindir=$7 includedir=$8 mandir=$9

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

command -v pkg-config >/dev/null 2>&1 || {
  echo "pkg-config not found: skipped"
  exit 77
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/icv-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
unset LD_LIBRARY_PATH ICV_MODULE_PATH PKG_CONFIG_PATH

# Only the default component: the transliteration library (component
# "translit") goes to a fixed absolute path, outside any prefix.
prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" --component Unspecified >/dev/null

for f in "$bindir/icvconv" "$libdir/libicv.so" "$includedir/icv/icv.h" \
  "$includedir/icv/flags.h" "$libdir/pkgconfig/icv.pc" \
  "$libdir/cmake/icv/icvConfig.cmake" "$libdir/cmake/icv/icvConfigVersion.cmake" \
  "$libdir/icv/UCS-2LE%EUC-KR.so" "$libdir/icv/EUC-KR%UCS-2LE.so" \
  "$mandir/man1/icvconv.1"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
ls "$prefix/$libdir"/libicv.so.* >/dev/null 2>&1 || fail "no versioned libicv.so.N"

# The API and nothing else.
exports=$(nm -D --defined-only "$prefix/$libdir/libicv.so" |
  awk '$2 ~ /^[TDBRVWiu]$/ { sub(/@.*/, "", $3); print $3 }' | sort | tr '\n' ' ')
expected="icv_close icv_ctl icv_iconv icv_last_error icv_list icv_module_dirs icv_nonidentical icv_open icv_open_attr icv_str "
[ "$exports" = "$expected" ] || fail "libicv.so exports [$exports], expected [$expected]"

# 한국어 as UCS-2LE, and what it must become in EUC-KR.
printf '\134\325\155\255\264\305' >"$tmp/in.ucs2"
printf '\307\321\261\271\276\356' >"$tmp/expected.euckr"

cat >"$tmp/prog.c" <<'EOF'
/* Converts standard input from UCS-2LE to EUC-KR in one call. */
#include <icv/icv.h>

#include <stdio.h>

int main(void) {
    char in[256], out[512];
    size_t il = fread(in, 1, sizeof in, stdin), ol = sizeof out;
    char *ip = in, *op = out;
    icv_t cd = icv_open("EUC-KR", "UCS-2LE");
    if (cd == ICV_OPEN_FAILED) {
        perror("icv_open");
        return 1;
    }
    if (icv_iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 ||
        icv_iconv(cd, NULL, NULL, &op, &ol) == (size_t)-1) {
        perror("icv_iconv");
        return 1;
    }
    fwrite(out, 1, (size_t)(op - out), stdout);
    return icv_close(cd) == 0 ? 0 : 1;
}
EOF

# pkg-config: the .pc file finds the prefix it was installed to.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
flags=$(pkg-config --cflags --libs icv) || fail "pkg-config does not know icv"
# shellcheck disable=SC2086
"$cc" -std=c11 -pedantic -Wall -Wextra -Werror "$tmp/prog.c" $flags \
  -Wl,-rpath,"$prefix/$libdir" -o "$tmp/prog" || fail "pkg-config consumer does not build"
# The installed library looks in the configured module directory, which is
# not this scratch prefix: point it at the installed modules.
ICV_MODULE_PATH="$prefix/$libdir/icv" "$tmp/prog" <"$tmp/in.ucs2" >"$tmp/out" ||
  fail "pkg-config consumer failed"
cmp -s "$tmp/out" "$tmp/expected.euckr" || fail "pkg-config consumer converted wrongly"
unset PKG_CONFIG_PATH

# find_package(icv) gives icv::icv.
mkdir "$tmp/consumer"
cp "$tmp/prog.c" "$tmp/consumer/"
cat >"$tmp/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(icv_consumer C)
find_package(icv 0.1 REQUIRED)
add_executable(consumer prog.c)
target_link_libraries(consumer PRIVATE icv::icv)
EOF
"$cmake" -G Ninja -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" -S "$tmp/consumer" -B "$tmp/consumer-build" \
  >"$tmp/consumer.log" 2>&1 || { cat "$tmp/consumer.log"; fail "find_package(icv) failed"; }
"$cmake" --build "$tmp/consumer-build" >>"$tmp/consumer.log" 2>&1 ||
  { cat "$tmp/consumer.log"; fail "find_package consumer does not build"; }
ICV_MODULE_PATH="$prefix/$libdir/icv" "$tmp/consumer-build/consumer" <"$tmp/in.ucs2" >"$tmp/out" ||
  fail "find_package consumer failed"
cmp -s "$tmp/out" "$tmp/expected.euckr" || fail "find_package consumer converted wrongly"

# The installed tool finds the installed library by its run path.
ICV_MODULE_PATH="$prefix/$libdir/icv" "$prefix/$bindir/icvconv" -f UCS-2LE -t EUC-KR \
  "$tmp/in.ucs2" >"$tmp/out" || fail "installed icvconv failed"
cmp -s "$tmp/out" "$tmp/expected.euckr" || fail "installed icvconv converted wrongly"

# A build configured for the prefix it is installed to needs no environment.
real=$tmp/real
"$cmake" -G Ninja -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_INSTALL_PREFIX="$real" -DICV_BUILD_TESTS=OFF -DICV_INSTALL_TRANSLIT=OFF \
  -S "$source_dir" -B "$tmp/real-build" >"$tmp/real.log" 2>&1 &&
  "$cmake" --build "$tmp/real-build" >>"$tmp/real.log" 2>&1 &&
  "$cmake" --install "$tmp/real-build" >>"$tmp/real.log" 2>&1 ||
  { cat "$tmp/real.log"; fail "build for a real prefix failed"; }
"$real/$bindir/icvconv" -f UCS-2LE -t EUC-KR "$tmp/in.ucs2" >"$tmp/out" ||
  fail "icvconv of a real install does not find its modules"
cmp -s "$tmp/out" "$tmp/expected.euckr" || fail "icvconv of a real install converted wrongly"
[ "$("$real/$bindir/icvconv" -l | wc -l)" -eq 2 ] || fail "icvconv -l of a real install"

echo "install checks passed"
