#!/usr/bin/env bash
# Static checks of the plug-in's own sources: a second compiler (clang, for
# i686-w64-mingw32, warnings as errors, linked into a DLL), the MSVC-style
# build (clang-cl, llvm-rc, lld-link: the MSVC ABI and its tools' rules),
# cppcheck, clang-tidy.
set -Eeuo pipefail
trap 'echo "check.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
# clang-cl is in clang-tools; the unversioned names follow each release's own LLVM.
"$(dirname "$0")/setup.sh" --for "for the static checks: clang, the MSVC-style build with clang-cl, lld-link and llvm-rc, cppcheck, clang-tidy" \
  clang clang-tools cppcheck clang-tidy lld llvm
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
cmake --preset mingw >/dev/null  # writes build/generated/velisto_version.h

# An LLVM tool by its plain name, or else by the newest versioned name installed.
llvm_tool() {
  local found
  found=$(command -v "$1" || compgen -c "$1-" | grep -E "^$1-[0-9]+$" | sort -V | tail -n 1 || true)
  [ -n "$found" ] || { echo "check.sh: no $1 found (neither $1 nor $1-<version>)" >&2; exit 1; }
  command -v "$found"
}
sources=(host_api/host_api_table.cpp plugin/*.cpp)
# The one preferred load address of every build, kept in CMakeLists.txt.
image_base=$(sed -n 's/^set(VELISTO_IMAGE_BASE \(0x[0-9A-Fa-f]*\))$/\1/p' CMakeLists.txt)
[ -n "$image_base" ] || { echo "check.sh: no VELISTO_IMAGE_BASE in CMakeLists.txt" >&2; exit 1; }
flags=(--target=i686-w64-mingw32 -std=c++17 -Ihost_api -Iplugin -Iresources -Ibuild/generated -fno-exceptions -fno-rtti)

# The built DLL imports KERNEL32 and USER32 only and exports the 16 callbacks.
check_built() {
  local tables imports exports
  tables=$(python3 scripts/pe_tables.py "$2")
  imports=$(sed -n 's/^import //p' <<<"$tables" | tr '\n' ' ')
  exports=$(grep -cE '^export [0-9]+ BKC_On' <<<"$tables" || true)
  [ "$imports" = "KERNEL32.dll USER32.dll " ] || { echo "check.sh: the $1 build imports $imports" >&2; exit 1; }
  [ "$exports" = 16 ] || { echo "check.sh: the $1 build exports $exports callbacks, not 16" >&2; exit 1; }
  echo "$1: Velisto.dll built, $(stat -c %s "$2") bytes, imports $imports"
}

out="$repo/build/clang"
rm -rf "$out" && mkdir -p "$out"
for source in "${sources[@]}"; do
  clang++ "${flags[@]}" -Os -Wall -Wextra -Werror -fno-asynchronous-unwind-tables -fno-builtin -fno-ident \
    -c "$source" -o "$out/$(basename "$source" .cpp).o"
done
i686-w64-mingw32-windres -Iresources -Ibuild/generated resources/Velisto.rc -O coff -o "$out/resources.o"
clang++ --target=i686-w64-mingw32 -shared -nostdlib -s -Wl,--entry,_DllMain@12 -Wl,--enable-stdcall-fixup \
  -Wl,--disable-auto-import -Wl,--no-seh -Wl,--no-insert-timestamp -Wl,--image-base,"$image_base" \
  "$out"/*.o resources/Velisto.def -lkernel32 -luser32 -o "$out/Velisto.dll"
check_built clang "$out/Velisto.dll"

# MSVC style, with the MinGW-w64 headers (-D_X86_ and a GNU version so that
# they take clang-cl as MSVC) and no C runtime.
mingw=/usr/i686-w64-mingw32
out="$repo/build/msvc"
rm -rf "$out" && mkdir -p "$out"
clang_cl=$(llvm_tool clang-cl)
for source in "${sources[@]}"; do
  "$clang_cl" --target=i686-pc-windows-msvc /nologo /c /O1 /GS- /GR- /EHs-c- /W4 /WX /Zl \
    -D_X86_=1 -Xclang -fgnuc-version=12 -imsvc "$mingw/include" /Ihost_api /Iplugin /Iresources /Ibuild/generated \
    "/Fo$out/$(basename "$source" .cpp).obj" "$source"
done
# llvm-rc ignores #pragma code_page: the code page comes on the command line.
"$(llvm_tool llvm-rc)" /nologo /C 65001 /I resources /I build/generated /I "$mingw/include" /FO "$out/Velisto.res" resources/Velisto.rc
# lld-link refuses the DESCRIPTION line that MS link only warns about (LNK4017).
grep -v '^DESCRIPTION' resources/Velisto.def >"$out/Velisto.def"
# Import libraries in the MSVC form, from the names MinGW-w64's libraries
# export; lld-link takes them as SafeSEH-clean and marks the image NO_SEH.
for lib in kernel32 user32; do
  { echo "LIBRARY ${lib^^}.dll"; echo EXPORTS
    i686-w64-mingw32-nm -g --defined-only "$mingw/lib/lib$lib.a" 2>/dev/null |
      awk '$2 == "T" && $3 ~ /^_[A-Za-z]/ { print substr($3, 2) }' | sort -u
  } >"$out/$lib.def"
  "$(llvm_tool llvm-dlltool)" -m i386 -k -d "$out/$lib.def" -l "$out/$lib.lib"
done
"$(llvm_tool lld-link)" /nologo /DLL /NODEFAULTLIB /ENTRY:DllMain /BASE:"$image_base" /Brepro /timestamp:0 /DEF:"$out/Velisto.def" /OUT:"$out/Velisto.dll" \
  "$out"/*.obj "$out/Velisto.res" "$out/kernel32.lib" "$out/user32.lib"
check_built msvc "$out/Velisto.dll"

cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr --std=c++17 \
  --platform=win32A -D_WIN32 -Ihost_api -Iplugin -Iresources -Ibuild/generated --suppress=missingIncludeSystem -q host_api plugin
echo "cppcheck: no findings"

# clang-tidy fails on any finding (.clang-tidy makes every warning an error).
tidy_log="$repo/build/clang-tidy.log"
if ! "$(llvm_tool clang-tidy)" --quiet "${sources[@]}" -- "${flags[@]}" >"$tidy_log" 2>&1; then
  grep -E 'warning:|error:' "$tidy_log" || tail -n 20 "$tidy_log"
  echo "check.sh: clang-tidy has findings (whole output: $tidy_log)" >&2
  exit 1
fi
echo "clang-tidy ($("$(llvm_tool clang-tidy)" --version | grep -oE 'version [0-9.]+')): no findings"
