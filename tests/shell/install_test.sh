#!/usr/bin/env bash
# The installed tree: "cmake --install" into a throw-away prefix, then the
# installed zelconf, run from another directory and after the tree has
# been moved, does exactly what the built one does; the library finds the
# tool beside itself (a --RunAsAdmin relaunch runs it); the manual page,
# the completion and the sample are where the system looks for them.
#
# Usage: install_test.sh CMAKE BUILD_DIR
set -uo pipefail
cmake=$1
build=$(realpath "$2")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2
  fail "cmake --install"
}
prefix=$work/prefix

for file in bin/zelconf share/bash-completion/completions/zelconf share/doc/zelconf/sample/regions.ini \
  share/doc/zelconf/sample/usertemplate/Corporate.ini; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
ls "$prefix"/share/man/man1/zelconf.1* >/dev/null 2>&1 || fail "the manual page is not installed"
for library in libzelconfs libtvnlogging; do
  found=$(find "$prefix" -name "$library.so.*" -type f)
  [ -n "$found" ] || fail "$library is not installed"
  soname=$(objdump -p "$found" | awk '$1 == "SONAME" { print $2 }')
  [ -n "$soname" ] && [ -L "$(dirname "$found")/$soname" ] || fail "$library has no soname link ($soname)"
done

# The same command lines through the built and the installed tool, each
# with a registry of its own and a copy of the installed sample, from a
# directory that holds neither tool.
run_both() {
  local name=$1 tool side
  shift
  for side in built installed; do
    [ "$side" = built ] && tool=$build/zelconf || tool=$prefix/bin/zelconf
    mkdir -p "$work/$side/registry" "$work/$side/config"
    [ -d "$work/$side/sample" ] || cp -R "$prefix/share/doc/zelconf/sample" "$work/$side/sample"
    (cd "$work/$side/sample" && ZEL_REGISTRY_DIR="$work/$side/registry" XDG_CONFIG_HOME="$work/$side/config" \
      "$tool" "$@" >"$work/$name.$side.out" 2>"$work/$name.$side.err")
    echo $? >"$work/$name.$side.status"
  done
  for part in out err status; do
    cmp -s "$work/$name.built.$part" "$work/$name.installed.$part" || {
      diff -u "$work/$name.built.$part" "$work/$name.installed.$part" >&2
      fail "zelconf $*: the installed tool's $part differs from the built one's"
    }
  done
}
run_both version --version
run_both help --help
run_both regions region --list --details --evidence
run_both profiles lockdownprofile --list --all
run_both export export "$work/exported"
[ -s "$work/exported/regions.ini" ] || fail "the installed tool exported no regions.ini"
for hive in registry/machine.reg registry/users.reg config/zelclient/user.reg; do
  if [ -f "$work/built/$hive" ] || [ -f "$work/installed/$hive" ]; then
    cmp -s "$work/built/$hive" "$work/installed/$hive" || fail "$hive differs between the built and the installed tool"
  fi
done

# Its libraries come from its own tree, wherever that is moved.
mv "$prefix" "$work/moved"
prefix=$work/moved
run_both moved-version --version

# The relaunch asks the library where the tool is: beside the library,
# where the installer does not know it. A stand-in sudo runs what it is
# given, so an administrator's relaunch (run directly) and anyone else's
# (through sudo) both reach the located tool.
mkdir -p "$work/stand-in"
printf '#!/bin/sh\nexec "$@"\n' >"$work/stand-in/sudo"
chmod +x "$work/stand-in/sudo"
relaunched=$(cd / && PATH="$work/stand-in:$PATH" ZEL_REGISTRY_DIR="$work/installed/registry" \
  XDG_CONFIG_HOME="$work/installed/config" "$prefix/bin/zelconf" --RunAsAdmin --version 2>&1)
[ "$relaunched" = "$(cat "$work/version.built.out")" ] \
  || fail "zelconf --RunAsAdmin --version from the installed tree printed [$relaunched]"

echo "install: the installed tree works as the built one"
