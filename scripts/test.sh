#!/usr/bin/env bash
# Builds everything and runs every test under Wine.
set -euo pipefail
"$(dirname "$0")/setup.sh"
source "$(dirname "$0")/wine-env.sh" 2>/dev/null
velisto_build
wine_start
trap wine_stop EXIT
ctest --preset mingw "$@"
