#!/usr/bin/env bash
# Builds Velisto.dll and plays it in the stand-in host under Wine.
set -Eeuo pipefail
trap 'echo "$(basename "$0"): failed at line $LINENO: $BASH_COMMAND" >&2' ERR
source "$(dirname "$0")/wine-env.sh"
velisto_ready_to_run
wine_run "$build/velisto_host.exe" demo 'C:\velisto-demo'
