#!/usr/bin/env bash
# Installs what is missing (all of scripts/packages.txt), builds, and runs every test (unit,
# command-line and desktop).
#   scripts/test.sh [build-dir]         default build dir: build
# Takes the same environment as scripts/build.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}

"$root/scripts/setup.sh" all
"$root/scripts/build.sh" "$build"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
