#!/usr/bin/env bash
# Static checks of the plug-in's own sources: a second compiler (clang, for
# i686-w64-mingw32, warnings as errors, linked into a DLL), the MSVC-style
# build (clang-cl, llvm-rc, lld-link: the MSVC ABI and its tools' rules),
# cppcheck, clang-tidy.
set -euo pipefail
"$(dirname "$0")/setup.sh" clang clang-tools-14 cppcheck clang-tidy lld llvm  # clang-cl-14 is in clang-tools-14
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
cmake --preset mingw >/dev/null  # writes build/generated/velisto_version.h
sources=(host_api/host_api_table.cpp plugin/*.cpp)
flags=(--target=i686-w64-mingw32 -std=c++17 -Ihost_api -Iplugin -Iresources -Ibuild/generated -fno-exceptions -fno-rtti)

# The built DLL imports KERNEL32 and USER32 only and exports the 16 callbacks.
check_built() {
  local imports exports
  imports=$(i686-w64-mingw32-objdump -p "$2" | sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')
  exports=$(i686-w64-mingw32-objdump -p "$2" | grep -cE '^\s+\[ *[0-9]+\] BKC_On')
  [ "$imports" = "KERNEL32.dll USER32.dll " ] || { echo "$1 build imports: $imports"; exit 1; }
  [ "$exports" = 16 ] || { echo "$1 build exports $exports callbacks"; exit 1; }
  echo "$1: Velisto.dll built, $(stat -c %s "$2") bytes, imports $imports"
}

out="$repo/build/clang"
rm -rf "$out" && mkdir -p "$out"
for source in "${sources[@]}"; do
  clang++ "${flags[@]}" -Os -Wall -Wextra -Werror -fno-asynchronous-unwind-tables -fno-builtin \
    -c "$source" -o "$out/$(basename "$source" .cpp).o"
done
i686-w64-mingw32-windres -Iresources -Ibuild/generated resources/Velisto.rc -O coff -o "$out/resources.o"
clang++ --target=i686-w64-mingw32 -shared -nostdlib -s -Wl,--entry,_DllMain@12 -Wl,--enable-stdcall-fixup \
  -Wl,--disable-auto-import -Wl,--no-seh -Wl,--no-insert-timestamp \
  "$out"/*.o resources/Velisto.def -lkernel32 -luser32 -o "$out/Velisto.dll"
check_built clang "$out/Velisto.dll"

# MSVC style, with the MinGW-w64 headers (-D_X86_ and a GNU version so that
# they take clang-cl as MSVC) and no C runtime.
mingw=/usr/i686-w64-mingw32
out="$repo/build/msvc"
rm -rf "$out" && mkdir -p "$out"
clang_cl=$(command -v clang-cl || command -v clang-cl-14)
for source in "${sources[@]}"; do
  "$clang_cl" --target=i686-pc-windows-msvc /nologo /c /O1 /GS- /GR- /EHs-c- /W4 /WX /Zl \
    -D_X86_=1 -Xclang -fgnuc-version=12 -imsvc "$mingw/include" /Ihost_api /Iplugin /Iresources /Ibuild/generated \
    "/Fo$out/$(basename "$source" .cpp).obj" "$source"
done
# llvm-rc ignores #pragma code_page: the code page comes on the command line.
llvm-rc /nologo /C 65001 /I resources /I build/generated /I "$mingw/include" /FO "$out/Velisto.res" resources/Velisto.rc
# lld-link refuses the DESCRIPTION line that MS link only warns about (LNK4017).
grep -v '^DESCRIPTION' resources/Velisto.def >"$out/Velisto.def"
# Import libraries in the MSVC form, from the names MinGW-w64's libraries
# export; lld-link takes them as SafeSEH-clean and marks the image NO_SEH.
for lib in kernel32 user32; do
  { echo "LIBRARY ${lib^^}.dll"; echo EXPORTS
    i686-w64-mingw32-nm -g --defined-only "$mingw/lib/lib$lib.a" 2>/dev/null |
      awk '$2 == "T" && $3 ~ /^_[A-Za-z]/ { print substr($3, 2) }' | sort -u
  } >"$out/$lib.def"
  llvm-dlltool -m i386 -k -d "$out/$lib.def" -l "$out/$lib.lib"
done
lld-link /nologo /DLL /NODEFAULTLIB /ENTRY:DllMain /Brepro /DEF:"$out/Velisto.def" /OUT:"$out/Velisto.dll" \
  "$out"/*.obj "$out/Velisto.res" "$out/kernel32.lib" "$out/user32.lib"
check_built msvc "$out/Velisto.dll"

cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr --std=c++17 \
  --platform=win32A -D_WIN32 -Ihost_api -Iplugin -Iresources -Ibuild/generated --suppress=missingIncludeSystem -q host_api plugin
echo "cppcheck: no findings"

clang-tidy --quiet "${sources[@]}" -- "${flags[@]}" 2>/dev/null | grep -E 'warning:|error:' && exit 1
echo "clang-tidy: no findings"
