#!/usr/bin/env bash
# make package twice, in two build folders: lintian finds no error or warning, and the two
# packages are the same bytes. Skipped, with a message, where lintian, dpkg-shlibdeps or file
# is missing.
#   tests/package.sh SOURCE
set -euo pipefail
top=$1
for tool in lintian dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 0; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for build in one two; do
  make -s -C "$top" package BUILD="$dir/$build" CMAKE_FLAGS=-DCMAKE_BUILD_TYPE=Release >/dev/null
done
one=$(ls "$dir"/one/*.deb)
two=$(ls "$dir"/two/*.deb)
cmp "$one" "$two" || { echo "two builds of one commit gave different packages"; exit 1; }
said=$(lintian "$one" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$said" ] || { echo "lintian: $said"; exit 1; }
# The package's manual pages name the reference under /usr, and Vim's package lies where Vim reads.
dpkg-deb -x "$one" "$dir/unpacked"
zcat "$dir/unpacked/usr/share/man/man1/velm-ass.1.gz" | grep -q '^\.I /usr/share/doc/velm-toolchain/docs/language.md$' ||
  { echo "the package's velm-ass(1) does not name /usr/share/doc/velm-toolchain/docs/language.md"; exit 1; }
[ -f "$dir/unpacked/usr/share/vim/vimfiles/pack/velm-toolchain/start/velm/ftdetect/velm.vim" ] ||
  { echo "the package has no Vim package under /usr/share/vim/vimfiles"; exit 1; }
echo "package: ok ($(basename "$one"))"
