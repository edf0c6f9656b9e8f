# Finds an LLVM tool by its plain name or else by the newest versioned name
# in /usr/bin (Debian installs clang-cl-14 on 12, clang-cl-19 on 13), or in
# the folder VELISTO_LLVM_BIN names, where the tests keep tools of their own.
function(velisto_find_llvm_tool variable name)
    set(bin /usr/bin)
    if(DEFINED VELISTO_LLVM_BIN)
        set(bin ${VELISTO_LLVM_BIN})
    endif()
    find_program(found NAMES ${name} NO_CACHE)
    if(NOT found)
        file(GLOB versioned ${bin}/${name}-[0-9] ${bin}/${name}-[0-9][0-9])
        list(SORT versioned COMPARE NATURAL ORDER DESCENDING)
        if(NOT versioned)
            message(FATAL_ERROR "no ${name} found (neither ${name} nor ${name}-<version>)")
        endif()
        list(GET versioned 0 found)
    endif()
    set(${variable} ${found} PARENT_SCOPE)
endfunction()

# Run as a script, it prints the path it finds, for the scripts' own use of an
# LLVM tool: cmake -DNAME=clang-tidy -P cmake/llvm-tool.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    velisto_find_llvm_tool(found ${NAME})
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${found}")
endif()
