#!/usr/bin/env bash
# Static checks of the plug-in's own sources: a second compiler (clang, for
# i686-w64-mingw32, warnings as errors, linked into a DLL), cppcheck, clang-tidy.
set -euo pipefail
"$(dirname "$0")/setup.sh" clang cppcheck clang-tidy
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
sources=(host_api/host_api_table.cpp plugin/*.cpp)
flags=(--target=i686-w64-mingw32 -std=c++17 -Ihost_api -Iplugin -Iresources -fno-exceptions -fno-rtti)

out="$repo/build/clang"
rm -rf "$out" && mkdir -p "$out"
for source in "${sources[@]}"; do
  clang++ "${flags[@]}" -Os -Wall -Wextra -Werror -fno-asynchronous-unwind-tables -fno-builtin \
    -c "$source" -o "$out/$(basename "$source" .cpp).o"
done
i686-w64-mingw32-windres -Iresources resources/Velisto.rc -O coff -o "$out/resources.o"
clang++ --target=i686-w64-mingw32 -shared -nostdlib -s -Wl,--entry,_DllMain@12 -Wl,--enable-stdcall-fixup \
  "$out"/*.o resources/Velisto.def -lkernel32 -luser32 -o "$out/Velisto.dll"
imports=$(i686-w64-mingw32-objdump -p "$out/Velisto.dll" | sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')
exports=$(i686-w64-mingw32-objdump -p "$out/Velisto.dll" | grep -cE '^\s+\[ *[0-9]+\] BKC_On')
[ "$imports" = "KERNEL32.dll USER32.dll " ] || { echo "clang build imports: $imports"; exit 1; }
[ "$exports" = 16 ] || { echo "clang build exports $exports callbacks"; exit 1; }
echo "clang: Velisto.dll built, $(stat -c %s "$out/Velisto.dll") bytes, imports $imports"

cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr --std=c++17 \
  --platform=win32A -D_WIN32 -Ihost_api -Iplugin -Iresources --suppress=missingIncludeSystem -q host_api plugin
echo "cppcheck: no findings"

clang-tidy --quiet "${sources[@]}" -- "${flags[@]}" 2>/dev/null | grep -E 'warning:|error:' && exit 1
echo "clang-tidy: no findings"
