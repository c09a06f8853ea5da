#!/usr/bin/env bash
# zel_require_packages (scripts/lib) over a table of machines, made of
# stand-ins for dpkg-query, id, sudo and apt-get on PATH: what it installs,
# how, and the one line it stops with when it cannot.
#
# Usage: packages_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The functions as they are, over a list of their own.
mkdir -p "$work/scripts"
cp "$source_dir/scripts/lib" "$work/scripts/lib"
cat >"$work/scripts/packages" <<'LIST'
# comment

cmake     demo test
g++       test demo
make      demo
gdb       test
  # indented comment
LIST
lib=$work/scripts/lib

# A machine: the packages it has, its user id, whether sudo is there.
machine() {
  local installed=$1 uid=$2 sudo=$3 bin=$work/bin
  rm -rf "$bin" "$work/calls"
  mkdir -p "$bin"
  # Nothing else from the machine: only these tools are found on PATH.
  local tool
  for tool in sh dirname grep tr env cat; do ln -s "$(type -P "$tool")" "$bin/$tool"; done
  printf '#!/bin/sh\ncase " %s " in *" $3 "*) printf "ii ";; *) exit 1;; esac\n' "$installed" >"$bin/dpkg-query"
  printf '#!/bin/sh\necho %s\n' "$uid" >"$bin/id"
  printf '#!/bin/sh\necho "apt-get $*" >>"%s"\n' "$work/calls" >"$bin/apt-get"
  printf '#!/bin/sh\necho i386\n' >"$bin/dpkg"
  if [ "$sudo" = yes ]; then
    printf '#!/bin/sh\n[ "$1" = -n ] && exit 0\necho "sudo $*" >>"%s"\nexec "$@"\n' "$work/calls" >"$bin/sudo"
  fi
  chmod +x "$bin"/dpkg-query "$bin"/id "$bin"/apt-get "$bin"/dpkg
  [ ! -f "$bin/sudo" ] || chmod +x "$bin/sudo"
}

# check NAME STATUS CALLS MESSAGE: runs "zel_require_packages demo" and
# requires its exit status, the commands it ran (apt-get install lines) and
# a text in its standard error (none at all for an empty one).
check() {
  local name=$1 status=$2 calls=$3 message=$4 got_status
  (
    PATH=$work/bin
    . "$lib"
    zel_require_packages demo
  ) 2>"$work/err" </dev/null
  got_status=$?
  local got_calls
  got_calls=$(grep -h 'install' "$work/calls" 2>/dev/null | paste -sd';')
  local said=yes
  if [ -z "$message" ]; then [ ! -s "$work/err" ] || said=no; else grep -qF -- "$message" "$work/err" || said=no; fi
  if [ "$got_status" != "$status" ] || [ "$got_calls" != "$calls" ] || [ "$said" = no ]; then
    echo "FAIL: $name: status $got_status, calls [$got_calls], standard error: $(cat "$work/err")" >&2
    failures=$((failures + 1))
  fi
}

demo=$(. "$lib" && zel_packages demo | paste -sd' ')
test=$(. "$lib" && zel_packages test | paste -sd' ')
[ "$demo" = "cmake g++ make" ] && [ "$test" = "cmake g++ gdb" ] \
  || { echo "FAIL: the jobs' packages are [$demo] and [$test]" >&2; failures=$((failures + 1)); }

machine "cmake g++ make" 1000 no
check "nothing missing" 0 "" ""
machine "cmake" 0 no
check "root installs what is missing" 0 "apt-get install -y -qq --no-install-recommends g++ make" \
  "installing the missing Debian packages: g++ make"
machine "cmake make" 1000 yes
check "a user installs through sudo" 0 \
  "sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends g++;apt-get install -y -qq --no-install-recommends g++" \
  "installing the missing Debian packages: g++"
machine "" 1000 no
check "without sudo it names the packages and the command" 1 "" \
  "missing Debian packages: cmake g++ make; install them with: sudo apt-get install cmake g++ make"

[ "$failures" = 0 ] && echo "packages: all cases pass"
exit $((failures > 0))
