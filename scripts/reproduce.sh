#!/usr/bin/env bash
# Builds the plug-in and the release archive a second time, from a copy of
# the sources at another path, and compares them byte for byte with dist/:
# the same sources give the same bytes. The DLLs of the two checked presets
# (mingw-clang, clang-cl) are built again there too and compared with the
# checkout's, and no DLL may name the folder it was built in.
set -Eeuo pipefail
trap 'echo "$(basename "$0"): failed at line $LINENO: $BASH_COMMAND" >&2' ERR
scripts=$(cd "$(dirname "$0")" && pwd)
source "$scripts/wine-env.sh"
elsewhere="$work/reproduce/another/path/Velisto-source"
rm -rf "$work/reproduce"
mkdir -p "$elsewhere"
# The files git lists, copied as the fault check copies its trees (its one way of doing it).
"$python" -c 'import sys; sys.path.insert(0, sys.argv[1]); from faultcheck import copies; copies.copy_tree(*sys.argv[2:])' \
  "$repo/tools/faultcheck" "$repo" "$elsewhere"
# Only what ships: the plug-in and the readmes (no stand-in host, no tests);
# the checked presets' plug-in beside it.
build_again() {
  (cd "$elsewhere" && cmake --preset "$1" -DVELISTO_HOST_AND_TESTS=OFF >"$work/reproduce/$1.log" 2>&1 &&
    cmake --build --preset "$1" -j"$(nproc)" --target "${@:2}" >>"$work/reproduce/$1.log" 2>&1) ||
    { tail -n 20 "$work/reproduce/$1.log" >&2; echo "reproduce.sh: the $1 build at another path failed" >&2; exit 1; }
}
# The checked presets build beside the shipped one; however this ends, no build is left running.
trap end_beside EXIT
beside build_again mingw-clang Velisto
other_builds=$!
beside build_again clang-cl Velisto
other_builds="$other_builds $!"
build_again mingw Velisto release_readmes
for pid in $other_builds; do wait "$pid"; done
# The copy is no repository: it gets the zip's entry times that dist/ got,
# the caller's SOURCE_DATE_EPOCH or else the checkout's commit time.
epoch=${SOURCE_DATE_EPOCH:-}
if [ -z "$epoch" ]; then
  epoch=$(git -C "$repo" log -1 --format=%ct) ||
    { echo "reproduce.sh: no SOURCE_DATE_EPOCH, and git gives no commit time for $repo (above)" >&2; exit 1; }
fi
SOURCE_DATE_EPOCH=$epoch python3 "$scripts/package.py" "$elsewhere" "$elsewhere/build/mingw" "$elsewhere/dist" >/dev/null
archive=$(cd "$repo/dist" && ls Velisto-*.zip)
# Every file is compared, and each one that differs is named.
differs=0
for file in Velisto.dll Velisto.map "$archive" SHA256SUMS; do
  cmp -s "$repo/dist/$file" "$elsewhere/dist/$file" || { echo "not reproducible: $file differs"; differs=1; }
done
for preset in mingw-clang clang-cl; do
  cmp -s "$(preset_folder "$preset")/Velisto.dll" "$elsewhere/build/$preset/Velisto.dll" ||
    { echo "not reproducible: the $preset Velisto.dll differs"; differs=1; }
done
# A DLL that names the folder of its sources or its build (a debug directory's
# PDB path, a __FILE__) would name every user's download after our machine.
for dll in "$repo"/build/{mingw,mingw-clang,clang-cl}/Velisto.dll "$elsewhere"/build/{mingw,mingw-clang,clang-cl}/Velisto.dll; do
  if grep -qaF -e "$repo" -e "$elsewhere" "$dll"; then
    echo "not reproducible: ${dll#"$work/reproduce/"} names a build folder"
    differs=1
  fi
done
[ "$differs" -eq 0 ] || exit 1
echo "reproducible: $archive, Velisto.dll and .map, the mingw-clang and clang-cl DLLs, built at another path;" \
  "no DLL names a build folder"
