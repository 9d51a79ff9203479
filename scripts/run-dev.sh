#!/usr/bin/env bash
# Sets up, builds and runs the node with its OVIX server on the defaults.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
exec "${BRIVANE_BUILD_DIR:-$root/build}/bin/brivane" "$@"
