# Cross-compiles for 32-bit Windows with MinGW-w64's GCC and runs the results
# under Wine. The shipped Velisto.dll is built with this one.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686-target.cmake)

# The posix thread model is the one GoogleTest builds with.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
