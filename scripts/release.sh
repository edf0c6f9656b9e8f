#!/usr/bin/env bash
# Makes the release archive dist/Velisto-<version>.zip, with the DLL's map
# file and SHA256SUMS beside it, from build/mingw/Velisto.dll exactly as the
# test command tested it.
# When that DLL is missing or not the one the tests passed with, runs the test
# command first (which ends by coming back here).
set -Eeuo pipefail
trap 'echo "$(basename "$0"): failed at line $LINENO: $BASH_COMMAND" >&2' ERR
scripts=$(cd "$(dirname "$0")" && pwd)
source "$scripts/wine-env.sh"
tested="$build/tested-Velisto.dll.sha256"
if [ ! -f "$build/Velisto.dll" ] || [ ! -f "$tested" ] ||
  [ "$(sha256sum <"$build/Velisto.dll")" != "$(cat "$tested")" ]; then
  echo "build/mingw/Velisto.dll is not the DLL the tests passed with: running the tests first"
  exec "$scripts/test.sh"
fi
python3 "$scripts/package.py" "$repo" "$build" "$repo/dist"
