#!/usr/bin/env bash
# The fault check: every fault of tests/faults.tsv and every operator mutant
# of the plug-in's code, applied one at a time to a copy of the tree, must make
# the tests fail against each DLL it changes. Only the plug-in is rebuilt per
# fault (with every toolchain); the tests load it at run time. Fault numbers as
# arguments run just those; --full runs the whole suite for every fault,
# ignoring the recorded catching tests; --write-records writes the tests that
# decided each fault into tests/faults.tsv and tests/mutants.tsv; --html also
# writes build/faults/mutation-report.html. Fails when a fault survives.
set -Eeuo pipefail
trap 'echo "$(basename "$0"): failed at line $LINENO: $BASH_COMMAND" >&2' ERR
scripts=$(cd "$(dirname "$0")" && pwd)
"$scripts/setup.sh"
source "$scripts/wine-env.sh"
velisto_build_preset mingw
wine_start
trap wine_stop EXIT
"$python" "$scripts/fault_check.py" "$repo" "$build" "$@"
