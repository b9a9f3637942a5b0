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
for f in bin/velm-ass bin/velm-dump bin/velm-dis bin/velm-list bin/velm-run bin/velm-test bin/velm-lsp share/velm/velm.mk \
         share/cmake/VelmToolchain/VelmToolchainConfig.cmake share/man/man1/velm-ass.1.gz \
         share/man/man1/velm-dump.1.gz share/man/man1/velm-dis.1.gz share/man/man1/velm-list.1.gz share/man/man1/velm-run.1.gz share/man/man1/velm-test.1.gz share/man/man1/velm-lsp.1.gz \
         share/man/man7/velm.7.gz share/doc/velm-toolchain/docs/language.md share/doc/velm-toolchain/docs/machine.md share/doc/velm-toolchain/copyright \
         share/doc/velm-toolchain/examples/hello.s share/doc/velm-toolchain/examples/hello.dump \
         share/doc/velm-toolchain/examples/assignment/sum.toml share/doc/velm-toolchain/docs/testing.md \
         share/bash-completion/completions/velm-test; do
  [ -f "$dest/opt/velm/$f" ] || { echo "not installed: $f"; exit 1; }
done
# The installed README's links lead to installed files.
doc=$dest/opt/velm/share/doc/velm-toolchain
for link in $(grep -o '](\([^)]*\))' "$doc/README.md" | sed 's/^](\(.*\))$/\1/' | sort -u); do
  if [[ $link == '#'* ]]; then   # a heading of the README itself
    grep -qi "^## ${link#\#}\$" "$doc/README.md" || { echo "the README links to $link, which is no heading"; exit 1; }
    continue
  fi
  [ -e "$doc/$link" ] || { echo "the installed README links to $link, which is not installed"; exit 1; }
done
# The manual pages, gzipped and beside the reference, name the reference where it was installed.
for page in man1/velm-ass.1 man1/velm-dump.1 man1/velm-dis.1 man1/velm-list.1 man1/velm-lsp.1 man7/velm.7; do
  for text in "$(zcat "$dest/opt/velm/share/man/$page.gz")" "$(cat "$doc/docs/${page#*/}")"; do
    [[ $text == *"/opt/velm/share/doc/velm-toolchain/docs/language.md"* && $text != *@* && $text != *"/usr/share/doc"* ]] ||
      { echo "$page does not name the reference as installed under /opt/velm"; exit 1; }
  done
done
"$bin/velm-ass" "$top/examples/hello.s" "$dest/hello.img"
"$bin/velm-dump" "$dest/hello.img" - | cmp - "$top/examples/hello.dump"
"$bin/velm-dis" -o "$dest/again.s" "$dest/hello.img"
"$bin/velm-ass" "$dest/again.s" "$dest/again.img"
cmp "$dest/hello.img" "$dest/again.img"
"$bin/velm-list" --image "$dest/listed.img" -o "$dest/hello.lst" "$top/examples/hello.s"
cmp "$dest/hello.img" "$dest/listed.img"
[ "$("$bin/velm-run" "$dest/hello.img")" = "Hello, Velm!" ] || { echo "the installed velm-run does not greet"; exit 1; }
# The installed grader gives the installed model solution every point.
"$bin/velm-test" "$doc/examples/assignment/sum.toml" "$doc/examples/assignment/model.s" | tail -1 |
  grep -qx 'total: 1 submission, 8/8 points, 1 of 1 pass every case' || { echo "the installed velm-test does not grade the example"; exit 1; }
# A source whose branch is cut to 16 bits: it assembles, with a warning.
printf 'start:  BEQ     $t0, $t1, far\n        DS      9000\nfar:    NOP\n' > "$dest/cut.s"
"$bin/velm-ass" "$dest/cut.s" "$dest/cut.img" >/dev/null
fail() { echo "$*"; exit 1; }
# The build's messages (standard output and error) must be exactly the one warning of cut.s.
only_cut_warns() {  # what the build said
  local said; said=$(grep -E 'warning|error' <<<"$1" || true)
  [[ $said == *'cut.s:1:27: warning: '*'[-Wbranch]' && $(wc -l <<<"$said") -eq 1 ]] ||
    fail "expected only cut.s's branch warning, got: $1"
}
# A project that builds every example and the cut branch with the installed make rules, and
# does not take a failed run's image for an up-to-date one.
project=$dest/project
mkdir -p "$project"
cp "$top"/examples/*.s "$dest/cut.s" "$project/"
names=$(cd "$top/examples" && ls *.s | sed 's/\.s$//' | tr '\n' ' ')
printf 'include %s\nall: %s\n' "$dest/opt/velm/share/velm/velm.mk" "$(for n in $names cut; do printf '%s.img ' $n; done)" > "$project/Makefile"
said=$(make -s -C "$project" VELM_LIST="$bin/velm-list" 2>&1)
only_cut_warns "$said"
for n in $names; do
  "$bin/velm-ass" "$top/examples/$n.s" "$dest/$n.img" >/dev/null
  cmp "$project/$n.img" "$dest/$n.img"
done
cmp "$project/cut.img" "$dest/cut.img"
rm "$project/cut.img"
if make -s -C "$project" VELM_LIST="$bin/velm-list" VELM_WERROR=1 >/dev/null 2>&1; then fail "make: VELM_WERROR let a warning pass"; fi
[ ! -e "$project/cut.img" ] || fail "make: VELM_WERROR left the image"
make -s -C "$project" VELM_LIST="$bin/velm-list" VELM_WERROR=0 >/dev/null 2>&1 || fail "make: VELM_WERROR=0 made a warning an error"
printf '        FROB\n' >> "$project/hello.s"
touch -d "@$(($(stat -c %Y "$project/hello.img") + 2))" "$project/hello.s"     # newer, however fast this ran
if make -s -C "$project" VELM_LIST="$bin/velm-list" >/dev/null 2>&1; then fail "make: a failing source built"; fi
[ ! -e "$project/hello.img" ] || fail "make: a failed run left its image"
if make -s -C "$project" VELM_LIST="$bin/velm-list" >/dev/null 2>&1; then fail "make: the second build took a stale image"; fi
rm -rf "$project"

# The same with CMake's package, for each generator at hand, with an image in a subfolder.
generators=("Unix Makefiles")
command -v ninja >/dev/null && generators+=(Ninja) || echo "ninja is not installed: the Ninja consumer is skipped"
for generator in "${generators[@]}"; do
  mkdir -p "$project"
  cp "$top"/examples/*.s "$dest/cut.s" "$project/"
  { printf 'cmake_minimum_required(VERSION 3.16)\nproject(consumer NONE)\nfind_package(VelmToolchain REQUIRED)\n'
    for n in $names cut; do printf 'velm_add_image(%s %s.s)\n' $n $n; done
    printf 'velm_add_image(again hello.s OUTPUT sub/folder/copy.img)\n'; } > "$project/CMakeLists.txt"
  cmake -S "$project" -B "$project/b" -G "$generator" -DCMAKE_PREFIX_PATH="$dest/opt/velm" >/dev/null
  said=$(cmake --build "$project/b" 2>&1) || fail "$generator: the build failed: $said"
  only_cut_warns "$said"
  for n in $names cut; do cmp "$project/b/$n.img" "$dest/$n.img"; done
  cmp "$project/b/sub/folder/copy.img" "$dest/hello.img"
  # VELM_WERROR: the cut branch fails the build and leaves no image; the examples still build.
  cmake -S "$project" -B "$project/w" -G "$generator" -DCMAKE_PREFIX_PATH="$dest/opt/velm" -DVELM_WERROR=ON >/dev/null
  if cmake --build "$project/w" --target cut >/dev/null 2>&1; then fail "$generator: VELM_WERROR let a warning pass"; fi
  [ ! -e "$project/w/cut.img" ] || fail "$generator: VELM_WERROR left the image"
  cmake --build "$project/w" --target hello >/dev/null 2>&1 || fail "$generator: VELM_WERROR failed an example"
  printf '        FROB\n' >> "$project/hello.s"
  touch -d "@$(($(stat -c %Y "$project/b/hello.img") + 2))" "$project/hello.s"
  if cmake --build "$project/b" >/dev/null 2>&1; then fail "$generator: a failing source built"; fi
  [ ! -e "$project/b/hello.img" ] || fail "$generator: a failed run left its image"
  if cmake --build "$project/b" >/dev/null 2>&1; then fail "$generator: the second build took a stale image"; fi
  rm -rf "$project"
done
# Vim, started as a user starts it (the system's files, an empty home folder, no option but the
# commands that report), reads the folder the Vim package went to, and with it installed gives
# every installed example its file type, syntax and compiler. Under DESTDIR the package is put in
# front of 'packpath', which stands for the real folder.
if command -v vim >/dev/null; then
  pack=$(cd "$dest" && find . -path '*/pack/velm-toolchain/start/velm/syntax/velm.vim' | sed 's|^\.||; s|/pack/velm-toolchain/.*||')
  [ -n "$pack" ] || fail "the Vim package is not installed"
  home=$(mktemp -d)
  as_user() {  # vim arguments...; prints what the commands wrote
    rm -f "$home/said"
    HOME=$home timeout 60 vim --not-a-term "$@" -c "redir! > $home/said" -c 'silent call Report()' -c 'redir END' -c 'qa!' \
      </dev/null >/dev/null 2>&1 || true
    cat "$home/said" 2>/dev/null
  }
  mkdir -p "$home/.vim/plugin"
  printf 'function Report()\n  echo &packpath\nendfunction\n' > "$home/.vim/plugin/report.vim"
  [[ ",$(as_user | tr -d '\n')," == *",$pack,"* ]] || fail "Vim does not read $pack: $(as_user)"
  printf 'function Report()\n  echo &filetype exists("b:current_syntax") ? b:current_syntax : "none" &makeprg v:errmsg\nendfunction\n' \
    > "$home/.vim/plugin/report.vim"
  for example in "$doc"/examples/*.s; do
    said=$(as_user --cmd "set packpath^=$dest$pack" "$example" | tr -s '\n' ' ')
    [ "$said" = " velm velm velm-list -o /dev/null % " ] || fail "Vim on the installed $(basename "$example") said '$said'"
  done
  rm -rf "$home"
else
  echo "vim is not installed: the installed Vim package is not tried"
fi
make -s -C "$top" uninstall BUILD="$build"
left=$(cd "$dest" && find opt usr -type f | sort | tr '\n' ' ')
[ "$left" = "opt/velm/bin/other-tool opt/velm/share/man/man1/other-tool.1.gz " ] || { echo "left after uninstall: $left"; exit 1; }
echo "install and uninstall: ok"
