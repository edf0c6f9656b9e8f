#!/usr/bin/env bash
# The test programs as CI uploads them for the Windows job, and their run
# rehearsed here: `cmake --install` puts every program the suite needs into
# work/artifact/velisto-tests/ (the folder the CI job uploads); a copy of it in
# a folder of its own then runs velisto_tests.exe under Wine as the Windows
# job runs it: no build tree, no ctest, and no environment but
# VELISTO_TEST_PLUGIN and what Wine itself needs. A program missing from the
# artifact fails here first. The DLL is dist/Velisto.dll, or the one given
# (the test command gives the tested build/mingw/Velisto.dll, which the
# release then ships), copied beside the artifact. It runs in a Wine prefix
# of its own (a copy of the tests' prefix: hard links, but for the files Wine
# rewrites in place), with its own server and desktop, so that it can run
# beside the other tests, whose keyboard focus it then leaves alone.
#
# Usage: artifact.sh [Velisto.dll]
set -Eeuo pipefail
trap 'echo "$(basename "$0"): failed at line $LINENO: $BASH_COMMAND" >&2' ERR
scripts=$(cd "$(dirname "$0")" && pwd)
source "$scripts/wine-env.sh"
artifact="$work/artifact/velisto-tests"
run="$work/artifact/run"
rm -rf "$work/artifact"
cmake --install "$build" --component tests --prefix "$artifact" >/dev/null
cp -r "$artifact" "$run"
dll=${1:-$repo/dist/Velisto.dll}
[ -f "$dll" ] || { echo "artifact.sh: no $dll: run scripts/release.sh first, or name the DLL" >&2; exit 1; }
mkdir -p "$work/artifact/plugin"
cp "$dll" "$work/artifact/plugin/Velisto.dll"
# The prefix's copy, made as the fault check makes its prefixes (its one way of
# doing it, in the module of it scripts may import): linked where the folder
# can link to it, the files Wine rewrites in place copied. Where links cannot
# be made (another file system) a whole copy is the same prefix, only slower
# to make: the fallback needs no word.
prefix="$work/artifact/wineprefix"
"$python" -c 'import sys; sys.path.insert(0, sys.argv[1]); from faultcheck import copies
copies.copy_prefix(sys.argv[2], sys.argv[3])' "$repo/tools/faultcheck" "$WINEPREFIX" "$prefix"
export WINEPREFIX="$prefix"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT  # no server left to stop is fine
plugin=$(winepath -w "$work/artifact/plugin/Velisto.dll")
log="$logs/artifact.log"
mkdir -p "$logs"
if ! (cd "$run" && env -i PATH="$PATH" HOME="$HOME" WINEPREFIX="$WINEPREFIX" \
  VELISTO_TEST_PLUGIN="$plugin" "${in_wine_environment[@]}" wine ./velisto_tests.exe >"$log" 2>&1); then
  grep -E '^\[  FAILED  \]|Failure|HANG|CRASH' "$log" | head -n 30 >&2 || tail -n 30 "$log" >&2
  echo "artifact.sh: the suite failed when run from the artifact (whole output: $log)" >&2
  exit 1
fi
echo "the suite from the test programs' artifact ($(ls "$artifact" | wc -l) files), as the Windows job runs it:" \
  "$(grep -E '^\[  PASSED  \]' "$log")"
