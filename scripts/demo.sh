#!/usr/bin/env bash
# Builds Velisto.dll and plays it in the stand-in host under Wine.
set -euo pipefail
"$(dirname "$0")/setup.sh"
source "$(dirname "$0")/wine-env.sh" 2>/dev/null
velisto_build >/dev/null
wine_start
trap wine_stop EXIT
wine "$build/velisto_host.exe" demo 'C:\velisto-demo' 2>/dev/null
