#!/usr/bin/env bash
# Installs what building and running need (scripts/setup.sh run), then configures and builds
# Tollvane.
#   scripts/build.sh [build-dir]        default build dir: build
# Environment: TOLLVANE_WERROR=ON turns warnings into errors;
#              TOLLVANE_SANITIZE=ON builds with AddressSanitizer and UBSan.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}

"$root/scripts/setup.sh" run
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DTOLLVANE_WERROR="${TOLLVANE_WERROR:-OFF}" -DTOLLVANE_SANITIZE="${TOLLVANE_SANITIZE:-OFF}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
