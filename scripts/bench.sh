#!/usr/bin/env bash
# Measures Velisto.dll's attach and compose hook against their floors, under Wine.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh" 2>/dev/null
velisto_ready_to_run
wine "$build/velisto_bench.exe" 2>/dev/null
