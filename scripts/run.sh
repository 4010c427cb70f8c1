#!/usr/bin/env bash
# Installs what is missing, builds, and starts the product.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh" "$root/build"
echo "run.sh: nothing to run yet" >&2
