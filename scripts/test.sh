#!/usr/bin/env bash
# The test command. Builds everything; runs the static checks, which build the
# plug-in twice more (clang for MinGW, and MSVC style); runs every test under
# Wine, then the whole suite against the other two DLLs; runs the fault check;
# then packages the tested build/Velisto.dll with its SHA256SUMS and checks
# that a second build at another path gives the same bytes. Arguments go to
# ctest (for example -R Settings); with them only ctest runs.
set -Eeuo pipefail
trap 'echo "$(basename "$0"): failed at line $LINENO: $BASH_COMMAND" >&2' ERR
scripts=$(cd "$(dirname "$0")" && pwd)
"$scripts/setup.sh"
source "$scripts/wine-env.sh"
velisto_build
rm -f "$build/tested-Velisto.dll.sha256"
"$scripts/check.sh"
wine_start
trap wine_stop EXIT
ctest --preset mingw "$@"
[ $# -eq 0 ] || exit 0

# The whole suite once more against each other build of the same sources;
# its whole output stays in build/suite-<build>.log.
for other in clang msvc; do
  log="$build/suite-$other.log"
  if VELISTO_TEST_PLUGIN="$(winepath -w "$build/$other/Velisto.dll")" \
    wine "$build/velisto_tests.exe" >"$log" 2>&1 </dev/null; then
    echo "The suite against the $other-built Velisto.dll: $(grep -E '^\[  PASSED  \]' "$log")"
  else
    echo "The suite FAILED against the $other-built Velisto.dll (whole output: $log):"
    grep -E '^\[  FAILED  \]|^CRASH:|^HANG:' "$log" | sort -u || tail -n 20 "$log"
    exit 1
  fi
done
# Every fault of tests/faults.tsv must make the suite fail.
python3 "$scripts/fault_check.py" "$repo" "$build"

sha256sum <"$build/Velisto.dll" >"$build/tested-Velisto.dll.sha256"
"$scripts/release.sh"
"$scripts/reproduce.sh"
