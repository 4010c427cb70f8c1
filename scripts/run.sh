#!/usr/bin/env bash
# Installs what building and running need (not the test tools), builds, and starts Tollvane
# in the tray; it starts its agent.
# Needs a graphical session with a system tray. Stop it from its menu or with Ctrl-C.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh" "$root/build"
exec "$root/build/bundle/bin/Tollvane" "$@"
