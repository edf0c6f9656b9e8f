#!/usr/bin/env bash
# Builds the plug-in and the release archive a second time, from a copy of
# the sources at another path, and compares them byte for byte with dist/:
# the same sources give the same bytes.
set -Eeuo pipefail
trap 'echo "$(basename "$0"): failed at line $LINENO: $BASH_COMMAND" >&2' ERR
scripts=$(cd "$(dirname "$0")" && pwd)
source "$scripts/wine-env.sh"
elsewhere="$work/reproduce/another/path/Velisto-source"
rm -rf "$work/reproduce"
mkdir -p "$elsewhere"
(cd "$repo" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$elsewhere")
# Only what ships: the plug-in and the readmes (no stand-in host, no tests).
(cd "$elsewhere" && cmake --preset mingw -DVELISTO_HOST_AND_TESTS=OFF >/dev/null &&
  cmake --build --preset mingw -j"$(nproc)" --target Velisto release_readmes >/dev/null)
epoch=$(git -C "$repo" log -1 --format=%ct 2>/dev/null || true)
SOURCE_DATE_EPOCH=${epoch:-} python3 "$scripts/package.py" "$elsewhere" "$elsewhere/build/mingw" "$elsewhere/dist" >/dev/null
archive=$(cd "$repo/dist" && ls Velisto-*.zip)
# Every file is compared, and each one that differs is named.
differs=0
for file in Velisto.dll Velisto.map "$archive" SHA256SUMS; do
  cmp -s "$repo/dist/$file" "$elsewhere/dist/$file" || { echo "not reproducible: $file differs"; differs=1; }
done
[ "$differs" -eq 0 ] || exit 1
echo "reproducible: $archive, Velisto.dll and Velisto.map built again at another path are byte for byte the same"
