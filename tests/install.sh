#!/usr/bin/env bash
# Installs into a scratch DESTDIR, runs the installed programs on an example, then uninstalls.
#   tests/install.sh SOURCE BUILD
set -euo pipefail
top=$1 build=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
# Unrelated files in the same folders must survive the uninstall.
mkdir -p "$dest/opt/velm/bin" "$dest/opt/velm/share/man/man1"
echo other > "$dest/opt/velm/bin/other-tool"
echo other > "$dest/opt/velm/share/man/man1/other-tool.1"
make -s -C "$top" install-files BUILD="$build" DESTDIR="$dest" PREFIX=/opt/velm >/dev/null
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
make -s -C "$top" uninstall BUILD="$build"
left=$(cd "$dest/opt/velm" && find . -type f | sort | tr '\n' ' ')
[ "$left" = "./bin/other-tool ./share/man/man1/other-tool.1 " ] || { echo "left after uninstall: $left"; exit 1; }
echo "install and uninstall: ok"
