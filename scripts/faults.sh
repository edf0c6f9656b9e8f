#!/usr/bin/env bash
# The fault check: every fault of tests/faults.tsv, applied one at a time to a
# copy of the tree, must make the test suite fail. Only the plug-in is rebuilt
# per fault; the tests load it at run time. Fault numbers as arguments run
# just those. Fails when a fault survives.
set -Eeuo pipefail
trap 'echo "$(basename "$0"): failed at line $LINENO: $BASH_COMMAND" >&2' ERR
scripts=$(cd "$(dirname "$0")" && pwd)
"$scripts/setup.sh"
source "$scripts/wine-env.sh"
velisto_build_quietly
wine_start
trap wine_stop EXIT
python3 "$scripts/fault_check.py" "$repo" "$build" "$@"
