# Cross-compiles for 32-bit Windows through CMake's MSVC branch, as Visual
# Studio does, with clang-cl, lld-link and llvm-rc. The MinGW-w64 headers and
# import libraries stand in for the Windows SDK; the plug-in needs no C runtime.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)

include(${CMAKE_CURRENT_LIST_DIR}/llvm-tool.cmake)
velisto_find_llvm_tool(CMAKE_C_COMPILER clang-cl)
velisto_find_llvm_tool(CMAKE_CXX_COMPILER clang-cl)
velisto_find_llvm_tool(CMAKE_LINKER lld-link)
velisto_find_llvm_tool(CMAKE_RC_COMPILER llvm-rc)
velisto_find_llvm_tool(CMAKE_AR llvm-lib)
velisto_find_llvm_tool(CMAKE_MT llvm-mt)
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)

# There is no MSVC C runtime to link a test program with: CMake's compiler
# checks stop at a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(mingw /usr/i686-w64-mingw32)
# The MinGW-w64 headers as system headers; -D_X86_ and a GNU version make them
# take clang-cl for MSVC.
set(CMAKE_C_FLAGS_INIT "-imsvc ${mingw}/include -D_X86_=1 -Xclang -fgnuc-version=12")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
# llvm-rc ignores #pragma code_page: the code page comes on its command line.
set(CMAKE_RC_FLAGS_INIT "/C 65001 /I ${mingw}/include")

# lld-link looks for kernel32.lib where MinGW-w64 has libkernel32.a, the same
# kind of archive. Those import libraries carry no SafeSEH mark, so lld-link is
# told not to ask for one, and marks the image NO_SEH itself (/noseh: the
# plug-in registers no exception handler).
set(import_libraries ${CMAKE_BINARY_DIR}/mingw-import-libraries)
foreach(library kernel32 user32)
    file(MAKE_DIRECTORY ${import_libraries})
    file(CREATE_LINK ${mingw}/lib/lib${library}.a ${import_libraries}/${library}.lib SYMBOLIC)
endforeach()
set(CMAKE_SHARED_LINKER_FLAGS_INIT "/libpath:${import_libraries} /safeseh:no /noseh")

# What else lld-link needs is in the block of CMakeLists.txt that this asks for.
set(VELISTO_CROSS_LLD_LINK ON)
