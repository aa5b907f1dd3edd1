#!/usr/bin/env bash
# The Debian package of a build tree: its control fields and its files, then the unpacked
# quillet and ostrel run from a scratch directory on the simulated board and the example.
# Usage: package_test.sh BUILD_DIR VERSION SOURCE_DIR
set -euo pipefail
build=$1 version=$2 source=$3

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velnor-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The package's contents come from `cmake --install` of the built tree (so the install
# rules are what is tested, and a test never starts a build as cpack's own install does);
# its control fields, dependencies and name are the tree's CPack configuration.
cmake --install "$build" --prefix "$scratch/stage/usr" --strip >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" \
  -D CPACK_INSTALL_CMAKE_PROJECTS= -D "CPACK_INSTALLED_DIRECTORIES=$scratch/stage;." \
  >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack did not build the package"
fi
debs=("$scratch"/out/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "not exactly one package: ${debs[*]}"
fi
deb=${debs[0]}

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = velnor ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Section)" = electronics ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^.+\ \<.+@.+\>$ ]] || fail "Maintainer: $(field Maintainer)"
description=$(field Description)
[ "$(printf '%s\n' "$description" | head -n1)" != "" ] || fail "no one-line description"
[ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] || fail "no long description"
depends=$(field Depends)
for library in libc6 'libstdc\+\+6' libncursesw6; do
  [[ "$depends" =~ (^|, )$library( |,|$) ]] || fail "Depends lacks $library: $depends"
done

# Exactly the programs, their pages and the documents: no test, benchmark or library.
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort >"$scratch/files"
sort >"$scratch/expected" <<'EOF'
./usr/bin/ostrel
./usr/bin/quillet
./usr/bin/velnor
./usr/share/doc/velnor/60-velnor-parport.rules
./usr/share/doc/velnor/README.md
./usr/share/doc/velnor/blink.c
./usr/share/doc/velnor/blink.hex
./usr/share/doc/velnor/changelog.gz
./usr/share/doc/velnor/copyright
./usr/share/doc/velnor/velnor-events.schema.json
./usr/share/man/man1/ostrel.1.gz
./usr/share/man/man1/quillet.1.gz
./usr/share/man/man1/velnor.1.gz
./usr/share/man/man5/velnor-events.5.gz
EOF
diff -u "$scratch/expected" "$scratch/files" >&2 || fail "the package's files differ"

# Debian's own check of a package, where it is installed: no error and no warning.
if command -v lintian >/dev/null 2>&1; then
  status=0
  lintian --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 || status=$?
  grep -v '^running with root privileges' "$scratch/lintian" >"$scratch/lintian.said" || true
  if [ $status -ne 0 ] || [ -s "$scratch/lintian.said" ]; then
    cat "$scratch/lintian.said" >&2
    fail "lintian finds fault with the package (status $status)"
  fi
else
  echo "lintian is not installed: the package is not checked against Debian's policy"
fi

root=$scratch/root
dpkg-deb -x "$deb" "$root"
doc=$root/usr/share/doc/velnor
# The changelog's latest entry is this version's, and the pages are the sources' own.
first=$(gzip -dc "$doc/changelog.gz" | head -n1)
[[ $first == "velnor ($version) "* ]] || fail "the changelog's latest entry is not $version: $first"
for page in velnor quillet ostrel; do
  gzip -dc "$root/usr/share/man/man1/$page.1.gz" | cmp -s - "$source/man/$page.1" ||
    fail "$page.1.gz is not man/$page.1"
done
bin=$root/usr/bin
work=$scratch/work
mkdir "$work"
cp "$doc/blink.hex" "$work/"
printf 1 >"$work/velnor.cfg"
cd "$work"
unset VELNOR_TRACE

[ "$("$bin/ostrel" --version)" = "ostrel $version" ] || fail "ostrel --version"

# In a session of its own quillet has no terminal: its keys come from standard input.
status=0
printf 'kkkk' | VELNOR_BOARD=sim:chip=2051,clock=virtual \
  setsid -w "$bin/quillet" blink 2 n >quillet.out 2>quillet.console || status=$?
[ $status -eq 0 ] || { cat quillet.out quillet.console >&2; fail "quillet exited $status"; }
grep -q 'All locations verify OK\.' quillet.console || fail "quillet did not verify"

status=0
"$bin/ostrel" blink >ostrel.out || status=$?
[ $status -eq 0 ] || { cat ostrel.out >&2; fail "ostrel exited $status"; }
[[ "$(cat ostrel.out)" == *$'\nConversion complete.' ]] || fail "ostrel did not complete"

# The chip quillet programmed holds what ostrel converted.
size=$(stat -c %s blink.bin)
[ "$size" -gt 0 ] || fail "blink.bin is empty"
cmp -n "$size" blink.bin velnor-sim.chip || fail "the simulated chip differs from blink.bin"
echo "package $(basename "$deb"): fields, files and the unpacked programs are right"
