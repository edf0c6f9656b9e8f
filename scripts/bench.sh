#!/usr/bin/env bash
# Measures Velisto.dll's attach and compose hook against their floors, under Wine.
set -Eeuo pipefail
trap 'echo "$(basename "$0"): failed at line $LINENO: $BASH_COMMAND" >&2' ERR
source "$(dirname "$0")/wine-env.sh"
velisto_ready_to_run
wine_run "$build/velisto_bench.exe"
