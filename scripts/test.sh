#!/usr/bin/env bash
# Builds everything, runs the static checks, every test under Wine (then again
# against the clang-built plug-in), the fault check, and makes the release
# archive. Arguments go to ctest (for example -R Settings); with them the clang
# run and the fault check are left out.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
"$scripts/setup.sh"
source "$scripts/wine-env.sh" 2>/dev/null
velisto_build
"$scripts/check.sh"
wine_start
trap wine_stop EXIT
ctest --preset mingw "$@"
if [ $# -eq 0 ]; then
  # The whole suite once more, against the plug-in as clang built it.
  VELISTO_TEST_PLUGIN="$(winepath -w "$build/clang/Velisto.dll")" \
    wine "$build/velisto_tests.exe" --gtest_brief=1 2>/dev/null | tail -n 3  # fails the run (pipefail)
  # Every fault of tests/faults.tsv must make the suite fail.
  python3 "$scripts/fault_check.py" "$repo" "$build"
fi
"$scripts/release.sh"
