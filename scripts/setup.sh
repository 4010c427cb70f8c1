#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are not installed yet.
#   scripts/setup.sh [run | all]        default: all
# `run` installs what building and running need (section [run]); `all` adds what the tests,
# the Debian package and the benchmarks need (section [test]). Says nothing when everything
# is present; otherwise shows apt's progress. Uses sudo when not run as root.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scope=${1:-all}
case $scope in
  run | all) ;;
  *) echo "usage: scripts/setup.sh [run | all]" >&2; exit 2 ;;
esac

# The names of the sections wanted, one a line, comments and blank lines left out.
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$here/packages.txt" |
  awk -v scope="$scope" '/^\[.*\]$/ { section = $0; next }
                         /./ && (scope == "all" || section == "[run]")')
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "setup: installing ${#missing[@]} Debian packages (${missing[*]}) and what they depend on"
export DEBIAN_FRONTEND=noninteractive
echo "setup: apt-get update"
"${sudo[@]}" apt-get update -q
# -q: one line per step (no progress bars), readable in a terminal and in a CI log alike.
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
echo "setup: done"
