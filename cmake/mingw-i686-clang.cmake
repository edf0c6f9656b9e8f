# Cross-compiles for 32-bit Windows with clang, the MinGW-w64 headers and
# libraries and GNU ld (clang's linker for this target: lld refuses the .def's
# DESCRIPTION line).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686-target.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET i686-w64-mingw32)

# clang does not find MinGW-w64 GCC's own libgcc, which only a program with a
# C runtime needs: CMake's compiler checks stop at a library, and the plug-in
# links none of it. (This toolchain builds the plug-in alone.)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
