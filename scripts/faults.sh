#!/usr/bin/env bash
# The fault check (tools/faultcheck, whose README says what it does): every
# row of its fault table and every operator mutant of the plug-in's code,
# applied one at a time to a copy of the tree, must make the tests fail against
# each DLL it changes. This builds what it runs with and starts Wine first.
# Fault numbers as arguments run just those; --full runs the whole suite for
# every fault, ignoring the recorded catching tests; --write-records writes the
# tests that decided each fault into its tables; --html runs nothing and writes
# the page of the last check's report; --self judges the check's own rows
# (tools/faultcheck/tests/self-faults.tsv). Fails when a fault survives.
set -Eeuo pipefail
trap 'echo "$(basename "$0"): failed at line $LINENO: $BASH_COMMAND" >&2' ERR
scripts=$(cd "$(dirname "$0")" && pwd)
"$scripts/setup.sh"
source "$scripts/wine-env.sh"
# The page needs no build and no Wine: it is made from the last report.
[ "$*" != --html ] || exec "$python" "$repo/tools/faultcheck/fault_check.py" "$repo" --html
velisto_build_preset mingw
# The operator mutants are made with libclang from this preset's compile commands.
velisto_build_preset mingw-clang Velisto
wine_start
trap wine_stop EXIT
"$python" "$repo/tools/faultcheck/fault_check.py" "$repo" "$@"
