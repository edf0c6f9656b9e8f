#!/usr/bin/env bash
# Builds everything, runs the static checks, every test under Wine, and makes
# the release archive. Arguments go to ctest (for example -R Settings).
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
"$scripts/setup.sh"
source "$scripts/wine-env.sh" 2>/dev/null
velisto_build
"$scripts/check.sh"
wine_start
trap wine_stop EXIT
ctest --preset mingw "$@"
"$scripts/release.sh"
