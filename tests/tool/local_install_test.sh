#!/bin/sh
# The README's install into a prefix of one's own, tried as a user would
# under a scratch HOME: cmake --install --prefix ~/.local, then the
# README's demo.c built with its pkg-config command and PKG_CONFIG_PATH
# alone, run with no LD_LIBRARY_PATH (the .pc file's run path finds the
# library), moduledir naming where the modules went, and icvconv from
# ~/.local/bin, and what it says of a module that is gone. An install into
# a system prefix carries no run path.
#
# usage: local_install_test.sh BUILD CMAKE CC LIBDIR README
set -eu

build=$1 cmake=$2 cc=$3 libdir=$4 readme=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v pkg-config >/dev/null 2>&1 || { echo "pkg-config not found: skipped"; exit 77; }

# A user of a fresh account: no paths of a library set, a HOME of one's own.
unset LD_LIBRARY_PATH ICV_MODULE_PATH PKG_CONFIG_PATH
tmp=$(mktemp -d "${TMPDIR:-/tmp}/icv-local.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home"
mkdir -p "$HOME"

"$cmake" --install "$build" --prefix "$HOME/.local" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "cmake --install --prefix ~/.local failed"; }

# The C example of the README, as it stands there.
awk '/^```c$/ { keep = 1; next } /^```$/ { keep = 0 } keep' "$readme" >"$tmp/demo.c"
[ -s "$tmp/demo.c" ] || fail "no C example in $readme"

# pkg-config does not look under ~/.local by itself.
PKG_CONFIG_PATH="$HOME/.local/$libdir/pkgconfig"
export PKG_CONFIG_PATH
pkg-config --libs icv | grep -q -- "-Wl,-rpath," || fail "Libs of ~/.local has no run path"
description=$(grep '^Description:' "$HOME/.local/$libdir/pkgconfig/icv.pc")
case $description in
*UCS-2LE*) fail "the description still names one pair: $description" ;;
esac
moduledir=$(pkg-config --variable=moduledir icv)
[ -f "$moduledir/UTF-8%EUC-KR.so" ] || fail "moduledir $moduledir holds no modules"

cd "$tmp"
# shellcheck disable=SC2046
"$cc" demo.c $(pkg-config --cflags --libs icv) -o demo || fail "the README's demo does not build"
./demo >out || fail "the demo does not run without LD_LIBRARY_PATH"
printf '\307\321\261\271\276\356' >expected
cmp -s out expected || fail "the demo converted wrongly"

printf '\355\225\234\352\265\255\354\226\264' >in.utf8
"$HOME/.local/bin/icvconv" -f UTF-8 -t EUC-KR in.utf8 >out || fail "~/.local/bin/icvconv failed"
cmp -s out expected || fail "~/.local/bin/icvconv converted wrongly"

# A pair whose module is gone: the message names the directories searched,
# in the order they were searched.
rm "$HOME/.local/$libdir/icv/UTF-8%JOHAB.so"
mkdir "$tmp/first"
if ICV_MODULE_PATH="$tmp/first:$tmp/second" "$HOME/.local/bin/icvconv" -f UTF-8 -t JOHAB \
  in.utf8 >out 2>err; then
  fail "a removed module still converts"
fi
message=$(cat err)
case $message in
"icvconv: conversion from UTF-8 to JOHAB is not supported: "*"$tmp/first"*"$tmp/second"*"$HOME/.local/$libdir/icv"*) ;;
*) fail "not the directories in search order: $message" ;;
esac

# A system prefix: the loader finds the library by itself.
DESTDIR=$tmp/root "$cmake" --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "cmake --install --prefix /usr into DESTDIR failed"; }
grep -q '^Libs: -L${libdir} -licv$' "$tmp/root/usr/$libdir/pkgconfig/icv.pc" ||
  fail "Libs of /usr: $(grep '^Libs' "$tmp/root/usr/$libdir/pkgconfig/icv.pc")"

echo "the ~/.local install builds and runs the README's demo"
