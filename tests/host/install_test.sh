#!/bin/sh
# Installs the build tree into a scratch prefix other than the configured
# one and checks what a user of the installed tree gets: the layout, the
# symbols libicv.so exports, no path of the build machine in the binaries,
# a C11 program built with pkg-config, a CMake project using
# find_package(icv) and the installed icvconv, all finding the modules
# beside the library with no environment. Then configures a second build
# without a prefix, installs it with --prefix as an unprivileged user (as
# root, through setpriv or runuser to the user nobody), moves the installed
# tree and converts with it.
#
# usage: install_test.sh SOURCE BUILD CMAKE CC GENERATOR MAKE_PROGRAM LIBDIR BINDIR INCLUDEDIR MANDIR
set -eu

source_dir=$1 build=$2 cmake=$3 cc=$4 generator=$5 make_program=$6
libdir=$7 bindir=$8 includedir=$9 mandir=${10}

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

# A plain install: the transliteration library's fixed path lies outside
# the prefix, so it is left out, with a word why.
prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "install into a scratch prefix failed"; }
grep -q "Not installing the transliteration library" "$tmp/install.log" ||
  fail "the install does not say that it left out the transliteration library"

for f in "$bindir/icvconv" "$libdir/libicv.so" "$includedir/icv/icv.h" \
  "$includedir/icv/flags.h" "$includedir/icv/encoding.h" "$includedir/icv/codesets.def" \
  "$libdir/pkgconfig/icv.pc" \
  "$libdir/cmake/icv/icvConfig.cmake" "$libdir/cmake/icv/icvConfigVersion.cmake" \
  "$libdir/icv/UCS-2LE%EUC-KR.so" "$libdir/icv/EUC-KR%UCS-2LE.so" \
  "$mandir/man1/icvconv.1"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
ls "$prefix/$libdir"/libicv.so.* >/dev/null 2>&1 || fail "no versioned libicv.so.N"

# The API and nothing else.
exports=$(nm -D --defined-only "$prefix/$libdir/libicv.so" |
  awk '$2 ~ /^[TDBRVWiu]$/ { sub(/@.*/, "", $3); print $3 }' | sort | tr '\n' ' ')
expected="icv_aliases icv_canonical_name icv_close icv_codesets icv_counts icv_ctl icv_describe_illegal icv_detect icv_iconv icv_iconv_end icv_last_error icv_list icv_module_dirs icv_nonidentical icv_open icv_open_attr icv_str icv_translit_status "
[ "$exports" = "$expected" ] || fail "libicv.so exports [$exports], expected [$expected]"

# Reproducible binaries: nothing installed names the source or build tree.
for f in "$prefix/$libdir"/libicv.so.* "$prefix/$libdir"/icv/*.so "$prefix/$bindir/icvconv"; do
  for dir in "$source_dir" "$build"; do
    if grep -q -F "$dir" "$f"; then fail "$f contains the path $dir"; fi
  done
done

# 한국어 as UCS-2LE, and what it must become in EUC-KR.
printf '\134\325\155\255\264\305' >"$tmp/in.ucs2"
printf '\307\321\261\271\276\356' >"$tmp/expected.euckr"

cat >"$tmp/prog.c" <<'EOF'
/* Converts standard input from UCS-2LE to EUC-KR in one call; the
 * installed headers compile as C11, the list of code sets beside them. */
#include <icv/encoding.h>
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
# The configured module directory is not this scratch prefix: the library
# finds the modules installed beside it.
"$tmp/prog" <"$tmp/in.ucs2" >"$tmp/out" || fail "pkg-config consumer failed"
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
"$cmake" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" -S "$tmp/consumer" -B "$tmp/consumer-build" \
  >"$tmp/consumer.log" 2>&1 || { cat "$tmp/consumer.log"; fail "find_package(icv) failed"; }
"$cmake" --build "$tmp/consumer-build" >>"$tmp/consumer.log" 2>&1 ||
  { cat "$tmp/consumer.log"; fail "find_package consumer does not build"; }
"$tmp/consumer-build/consumer" <"$tmp/in.ucs2" >"$tmp/out" ||
  fail "find_package consumer failed"
cmp -s "$tmp/out" "$tmp/expected.euckr" || fail "find_package consumer converted wrongly"

# The installed tool finds the installed library by its run path, and the
# library its modules beside it.
"$prefix/$bindir/icvconv" -f UCS-2LE -t EUC-KR "$tmp/in.ucs2" >"$tmp/out" ||
  fail "installed icvconv failed"
cmp -s "$tmp/out" "$tmp/expected.euckr" || fail "installed icvconv converted wrongly"
"$prefix/$bindir/icvconv" -l | grep -qx "UCS-2LE (UCS2LE, UCS-2, UCS2) -> EUC-KR (EUCKR, EUC_KR, CSEUCKR, KOREAN, KSC5601)" || fail "icvconv -l of the install"

# The library found through a link in another directory (LD_LIBRARY_PATH
# comes before the tool's run path): its modules are the ones beside its
# real file, not beside the link.
mkdir "$tmp/linked"
ln -s "$prefix/$libdir/libicv.so.0" "$tmp/linked/libicv.so.0"
LD_LIBRARY_PATH="$tmp/linked" "$prefix/$bindir/icvconv" -f UCS-2LE -t EUC-KR "$tmp/in.ucs2" \
  >"$tmp/out" || fail "icvconv, its library reached through a link, finds no modules"
cmp -s "$tmp/out" "$tmp/expected.euckr" || fail "icvconv, its library reached through a link, converted wrongly"

# An unprivileged user: configure without a prefix, build, install with
# --prefix into a home of one's own, move the tree, convert.
as_user() { "$@"; }
user_note="as $(id -un)"
can_drop=1
if [ "$(id -u)" = 0 ]; then
  can_drop=0
  uid=$(id -u nobody 2>/dev/null || echo 65534) gid=$(id -g nobody 2>/dev/null || echo 65534)
  if command -v setpriv >/dev/null 2>&1; then
    as_user() { setpriv --reuid="$uid" --regid="$gid" --clear-groups env HOME="$user/home" "$@"; }
    user_note="as user $uid through setpriv"
    can_drop=1
  elif command -v runuser >/dev/null 2>&1; then
    as_user() { runuser -u "$(id -un "$uid")" -- env HOME="$user/home" "$@"; }
    user_note="as user $uid through runuser"
    can_drop=1
  fi
fi
user=$tmp/user
mkdir -p "$user/home"
if [ "$(id -u)" = 0 ]; then
  chmod 755 "$tmp"
  chown -R "$uid:$gid" "$user"
fi
if [ "$can_drop" = 0 ]; then
  echo "SKIPPED: the unprivileged install (running as root, and neither setpriv nor runuser is there)"
elif ! as_user test -r "$source_dir/CMakeLists.txt"; then
  echo "SKIPPED: the unprivileged install ($user_note cannot read $source_dir)"
else
  # The compiled-in module directory is one that does not exist, so that
  # only the modules beside the library can be found, whatever this machine
  # has installed under the default prefix.
  as_user "$cmake" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_C_COMPILER="$cc" \
    -DICV_BUILD_TESTS=OFF -DICV_BUILD_BENCH=OFF -DICV_MODULE_DIR="$user/no-such-dir" \
    -S "$source_dir" -B "$user/build" >"$user/build.log" 2>&1 &&
    as_user "$cmake" --build "$user/build" --parallel "$(nproc)" >>"$user/build.log" 2>&1 ||
    { cat "$user/build.log"; fail "build $user_note failed"; }
  as_user "$cmake" --install "$user/build" --prefix "$user/home/.local" >"$user/install.log" 2>&1 ||
    { cat "$user/install.log"; fail "cmake --install --prefix $user_note failed"; }
  mv "$user/home/.local" "$user/moved"
  as_user "$user/moved/$bindir/icvconv" -f UCS-2LE -t EUC-KR "$tmp/in.ucs2" >"$tmp/out" ||
    fail "icvconv of a moved install ($user_note) does not find its modules"
  cmp -s "$tmp/out" "$tmp/expected.euckr" || fail "icvconv of a moved install converted wrongly"
  as_user "$user/moved/$bindir/icvconv" -l | grep -qx "EUC-KR (EUCKR, EUC_KR, CSEUCKR, KOREAN, KSC5601) -> UCS-2LE (UCS2LE, UCS-2, UCS2)" ||
    fail "icvconv -l of a moved install ($user_note)"
  # Without its modules, the tree says so rather than list nothing.
  mv "$user/moved/$libdir/icv" "$user/moved-modules"
  if as_user "$user/moved/$bindir/icvconv" -l >"$tmp/out" 2>"$tmp/err"; then
    fail "icvconv -l without modules succeeds"
  fi
  grep -q "no conversion modules found in .*$user/moved/$libdir/icv" "$tmp/err" ||
    { cat "$tmp/err"; fail "icvconv -l without modules does not say where it looked"; }
  mv "$user/moved-modules" "$user/moved/$libdir/icv"
  if [ "$(id -u)" = 0 ]; then
    # Root does not load modules that another user could have changed.
    if "$user/moved/$bindir/icvconv" -f UCS-2LE -t EUC-KR "$tmp/in.ucs2" >/dev/null 2>"$tmp/err"; then
      fail "root loaded modules owned by user $uid"
    fi
    grep -q "owned by user $uid, not by root or the caller" "$tmp/err" ||
      { cat "$tmp/err"; fail "root's refusal of another user's modules is not explained"; }
  fi
  echo "unprivileged install ($user_note), moved, converts"
fi

echo "install checks passed"
