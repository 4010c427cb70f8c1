#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what the tray application puts
# there: the bundle, a valid desktop entry that starts it, and the icon.
#   install_test.sh <build directory>
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
bundle="$prefix/lib/tollvane"
[ -x "$bundle/bin/Tollvane" ] || fail "no bundle executable"
[ -d "$bundle/resources" ] || fail "no bundle resource directory"
[ -x "$bundle/resources/node" ] || fail "no Node.js runtime in the bundle"
[ -s "$bundle/resources/app/dist/agent.js" ] || fail "no agent in the bundle"
[ -s "$prefix/share/icons/hicolor/scalable/apps/tollvane.svg" ] || fail "no icon"

entry="$prefix/share/applications/tollvane.desktop"
[ -f "$entry" ] || fail "no desktop entry"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop entry does not validate"
fi
# The build was configured for its own prefix; the entry names the bundle there.
grep -qx 'Exec="[^"]*/lib/tollvane/bin/Tollvane"' "$entry" || fail "Exec does not start the bundle"
grep -qx 'Icon=tollvane' "$entry" || fail "Icon is not the installed icon"
echo PASS
