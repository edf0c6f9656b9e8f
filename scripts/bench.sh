#!/usr/bin/env bash
# Measures Velisto.dll's attach and compose hook against their floors, under Wine.
set -euo pipefail
"$(dirname "$0")/setup.sh"
source "$(dirname "$0")/wine-env.sh" 2>/dev/null
velisto_build >/dev/null
wine_start
trap wine_stop EXIT
wine "$build/velisto_bench.exe" 2>/dev/null
