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
echo other > "$dest/opt/velm/share/man/man1/other-tool.1.gz"
make -s -C "$top" install-files BUILD="$build" DESTDIR="$dest" PREFIX=/opt/velm >/dev/null
bin=$dest/opt/velm/bin
for f in bin/velm-ass bin/velm-dump bin/velm-dis bin/velm-list share/velm/velm.mk \
         share/cmake/VelmToolchain/VelmToolchainConfig.cmake share/man/man1/velm-ass.1.gz \
         share/man/man1/velm-dump.1.gz share/man/man1/velm-dis.1.gz share/man/man1/velm-list.1.gz \
         share/man/man7/velm.7.gz share/doc/velm-toolchain/docs/language.md share/doc/velm-toolchain/copyright \
         share/doc/velm-toolchain/examples/hello.s share/doc/velm-toolchain/examples/hello.dump; do
  [ -f "$dest/opt/velm/$f" ] || { echo "not installed: $f"; exit 1; }
done
# The installed README's links lead to installed files.
doc=$dest/opt/velm/share/doc/velm-toolchain
for link in $(grep -o '](\([^)]*\))' "$doc/README.md" | sed 's/^](\(.*\))$/\1/' | sort -u); do
  [ -e "$doc/$link" ] || { echo "the installed README links to $link, which is not installed"; exit 1; }
done
"$bin/velm-ass" "$top/examples/hello.s" "$dest/hello.img"
"$bin/velm-dump" "$dest/hello.img" - | cmp - "$top/examples/hello.dump"
"$bin/velm-dis" -o "$dest/again.s" "$dest/hello.img"
"$bin/velm-ass" "$dest/again.s" "$dest/again.img"
cmp "$dest/hello.img" "$dest/again.img"
"$bin/velm-list" --image "$dest/listed.img" -o "$dest/hello.lst" "$top/examples/hello.s"
cmp "$dest/hello.img" "$dest/listed.img"
# A project that builds its image with the installed make rules, and does not take a failed
# run's image for an up-to-date one.
project=$dest/project
mkdir -p "$project"
cp "$top/examples/hello.s" "$project/hello.s"
printf 'include %s\nall: hello.img\n' "$dest/opt/velm/share/velm/velm.mk" > "$project/Makefile"
make -s -C "$project" VELM_ASS="$bin/velm-ass" >/dev/null
cmp "$project/hello.img" "$dest/hello.img"
printf '        FROB\n' >> "$project/hello.s"
touch -d "@$(($(stat -c %Y "$project/hello.img") + 2))" "$project/hello.s"     # newer, however fast this ran
if make -s -C "$project" VELM_ASS="$bin/velm-ass" >/dev/null 2>&1; then echo "a failing source built"; exit 1; fi
[ ! -e "$project/hello.img" ] || { echo "a failed run left its image"; exit 1; }
if make -s -C "$project" VELM_ASS="$bin/velm-ass" >/dev/null 2>&1; then echo "the second build took a stale image"; exit 1; fi
rm -rf "$project"

# The same with CMake's package, for each generator at hand.
generators=("Unix Makefiles")
command -v ninja >/dev/null && generators+=(Ninja) || echo "ninja is not installed: the Ninja consumer is skipped"
for generator in "${generators[@]}"; do
  mkdir -p "$project"
  cp "$top/examples/hello.s" "$project/hello.s"
  printf 'cmake_minimum_required(VERSION 3.16)\nproject(consumer NONE)\nfind_package(VelmToolchain REQUIRED)\nvelm_add_image(hello hello.s)\nvelm_add_image(again hello.s OUTPUT copy.img)\n' \
    > "$project/CMakeLists.txt"
  cmake -S "$project" -B "$project/b" -G "$generator" -DCMAKE_PREFIX_PATH="$dest/opt/velm" >/dev/null
  cmake --build "$project/b" >/dev/null
  cmp "$project/b/hello.img" "$dest/hello.img"
  cmp "$project/b/copy.img" "$dest/hello.img"
  printf '        FROB\n' >> "$project/hello.s"
  touch -d "@$(($(stat -c %Y "$project/b/hello.img") + 2))" "$project/hello.s"
  if cmake --build "$project/b" >/dev/null 2>&1; then echo "$generator: a failing source built"; exit 1; fi
  [ ! -e "$project/b/hello.img" ] || { echo "$generator: a failed run left its image"; exit 1; }
  if cmake --build "$project/b" >/dev/null 2>&1; then echo "$generator: the second build took a stale image"; exit 1; fi
  rm -rf "$project"
done
make -s -C "$top" uninstall BUILD="$build"
left=$(cd "$dest/opt/velm" && find . -type f | sort | tr '\n' ' ')
[ "$left" = "./bin/other-tool ./share/man/man1/other-tool.1.gz " ] || { echo "left after uninstall: $left"; exit 1; }
echo "install and uninstall: ok"
