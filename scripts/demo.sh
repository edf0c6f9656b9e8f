#!/usr/bin/env bash
# Builds Velisto.dll and plays it in the stand-in host under Wine.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh" 2>/dev/null
velisto_ready_to_run
wine "$build/velisto_host.exe" demo 'C:\velisto-demo' 2>/dev/null
