#!/usr/bin/env bash
# Installs what is missing, builds Tollvane as Debian builds packages (its hardening and
# optimisation flags, prefix /usr) and makes the Debian package with CPack.
#   scripts/package.sh [build-dir]      default build dir: build-package
# Prints the path of the main package, <build-dir>/tollvane_<version>_<architecture>.deb;
# the Akonadi module's package, tollvane-akonadi_<version>_<architecture>.deb, is beside it.
# Takes TOLLVANE_WERROR as scripts/build.sh does.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-package}

"$root/scripts/setup.sh" all >&2  # standard output carries the package's path alone
cd "$root"  # dpkg-buildflags maps the current directory out of the debugging information
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# Dates written into the package (the changelog's) are those of the last commit.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

# Build type None: the flags are dpkg-buildflags' alone, given explicitly so that a build
# directory made before takes them too (CMake reads no CPPFLAGS; _FORTIFY_SOURCE is there).
# The agent runs on the system's node.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DTOLLVANE_NODE_EXECUTABLE=/usr/bin/node -DTOLLVANE_WERROR="${TOLLVANE_WERROR:-OFF}" \
  -DTOLLVANE_SANITIZE=OFF >&2
cmake --build "$build" --parallel "$(nproc)" >&2
rm -f "$build"/tollvane_*.deb "$build"/tollvane-akonadi_*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$build"/tollvane_*.deb
