#!/usr/bin/env bash
# The bash completion of zelconf, sourced into this shell and called as bash
# calls it: a table of command lines (the last word is the one completed)
# and the words it must offer, over a throw-away registry holding the
# sample configuration.
#
# Usage: completion_test.sh ZELCONF SOURCE_DIR
set -uo pipefail
zelconf=$(realpath "$1")
source_dir=$(realpath "$2")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZEL_REGISTRY_DIR="$work/registry" XDG_CONFIG_HOME="$work/config"
mkdir -p "$ZEL_REGISTRY_DIR" "$XDG_CONFIG_HOME"
cp -R "$source_dir/sample" "$work/sample"
(cd "$work/sample" && "$zelconf" region --list >/dev/null) || { echo "installing the sample failed" >&2; exit 1; }

# shellcheck source=../../doc/zelconf.bash
. "$source_dir/doc/zelconf.bash"
complete -p zelconf | grep -q -- '-F _zelconf zelconf' || { echo "no completion registered for zelconf" >&2; exit 1; }

failures=0
# complete "EXPECTED WORDS" WORD...: completes the last word of
# "zelconf WORD..." and requires exactly the expected words (any order;
# "|" separates them).
complete_line() {
  local expected=$1
  shift
  COMP_WORDS=("$zelconf" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _zelconf
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd'|')
  expected=$(tr '|' '\n' <<<"$expected" | LC_ALL=C sort | paste -sd'|')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: zelconf $*<TAB>: got [$got], expected [$expected]" >&2
    failures=$((failures + 1))
  fi
}

complete_line "region|lockdownprofile|defaults|import|export|--help|--version|--RunAsAdmin" ""
complete_line "region" reg
complete_line "--help" --h
complete_line "--list" region --l
complete_line "--list|--import|--export|--remove|--help" region ""
complete_line "--list|--import|--export|--help" defaults --
complete_line "--replace|--remove" import --re
complete_line "--list" --RunAsAdmin region --l
complete_line "--details|--evidence|--help" region --list --
complete_line "Head\ Office" region --list H
complete_line "Head\ Office" region --list 'Head\ O'
complete_line '"Head Office"' region --list '"He'
complete_line "All\ Regions|Unknown\ Region|Branch\ Offices|Head\ Office|Road\ Warrior|--help" region --remove ""
complete_line "" region --remove "Head Office" ""
complete_line "Road\ Warrior" region --export Ro
complete_line "admin|user|grouppolicy_machine|grouppolicy_user|builtin|--help" lockdownprofile --export ""
complete_line "grouppolicy_machine|grouppolicy_user" lockdownprofile --export g
complete_line "Corporate" lockdownprofile --export admin C
complete_line "Corporate" lockdownprofile --list user --all Co
complete_line "--toplevel" lockdownprofile --list --t
complete_line "admin|user" lockdownprofile --remove ""
complete_line "Untrusted" lockdownprofile --remove admin U
complete_line "--replace" lockdownprofile --import admin New --re
complete_line "admin|user" lockdownprofile --import ""
complete_line "Delegation" defaults --list De
complete_line "RegionIdentification" defaults --list Delegation Reg
complete_line "-all|-user|--help" import --replace -f -
complete_line "-user" import --replace -all -f -u
cd "$work"
complete_line "sample" export sam
# The tool as typed: a path relative to here works as well.
mkdir -p "$work/tool"
ln -s "$zelconf" "$work/tool/zelconf"
absolute=$zelconf
zelconf=tool/zelconf
complete_line "Road\ Warrior" region --export Ro
zelconf=$absolute

# A name is never installed by completing it: from a configuration
# directory, with an empty registry, the names are those of no registry.
export ZEL_REGISTRY_DIR="$work/empty-registry" XDG_CONFIG_HOME="$work/empty-config"
mkdir -p "$ZEL_REGISTRY_DIR" "$XDG_CONFIG_HOME"
cd "$work/sample"
complete_line "--help" region --remove ""
if grep -rqs "Region Identification" "$ZEL_REGISTRY_DIR" "$XDG_CONFIG_HOME"; then
  echo "FAIL: completing a region name installed the configuration of the current directory" >&2
  failures=$((failures + 1))
fi

cd "$work"
[ "$failures" = 0 ] && echo "completion: all cases pass"
exit $((failures > 0))
