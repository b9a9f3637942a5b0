#!/usr/bin/env bash
# Installs into a scratch DESTDIR, runs the installed programs on an example, then uninstalls.
#   tests/install.sh SOURCE BUILD
set -euo pipefail
top=$1 build=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /opt/velm >/dev/null
bin=$dest/opt/velm/bin
for f in bin/velm-ass bin/velm-dump bin/velm-dis bin/velm-list share/man/man1/velm-ass.1 \
         share/man/man1/velm-dump.1 share/man/man1/velm-dis.1 share/man/man1/velm-list.1 share/doc/velm/language.md; do
  [ -f "$dest/opt/velm/$f" ] || { echo "not installed: $f"; exit 1; }
done
"$bin/velm-ass" "$top/examples/hello.s" "$dest/hello.img"
"$bin/velm-dump" "$dest/hello.img" - | cmp - "$top/examples/hello.dump"
"$bin/velm-dis" -o "$dest/again.s" "$dest/hello.img"
"$bin/velm-ass" "$dest/again.s" "$dest/again.img"
cmp "$dest/hello.img" "$dest/again.img"
"$bin/velm-list" --image "$dest/listed.img" -o "$dest/hello.lst" "$top/examples/hello.s"
cmp "$dest/hello.img" "$dest/listed.img"
make -s -C "$top" uninstall DESTDIR="$dest" PREFIX=/opt/velm
left=$(find "$dest/opt/velm" -type f | wc -l)
[ "$left" -eq 0 ] || { echo "left after uninstall:"; find "$dest/opt/velm" -type f; exit 1; }
echo "install and uninstall: ok"
