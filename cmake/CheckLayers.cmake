# Refuses any include of ours that reaches up a layer:
#   os        -> os (the system's calls; the floor)
#   core      -> core
#   link      -> core, link, os
#   platform  -> core, link, platform
#   forms     -> everything but app and os
#   sim       -> sim, os (the simulator keeps its own protocol code)
#   flash     -> core, link, os, flash, and the host file's reader of platform
# app/Version.h is the version number the build writes, not start-up code:
# the tools may print it. platform/HostFile.h is the reader of the host
# settings file, plain C++ like link/; its save on Qt (HostFileSave.h) is
# the panel's alone.
# Run: cmake -DROOT=<source dir> -P cmake/CheckLayers.cmake
cmake_minimum_required(VERSION 3.21)

set(allowed_os os)
set(allowed_core core)
set(allowed_link core link os)
set(allowed_platform core link platform)
set(allowed_forms core link platform forms)
set(allowed_sim sim os)
set(allowed_flash core link os flash)
set(exceptions "app/Version.h" "platform/HostFile.h")

set(faults "")
foreach(layer os core link platform forms sim flash)
    file(GLOB_RECURSE files "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp")
    foreach(file ${files})
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line ${includes})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
            if(NOT header MATCHES "/")
                continue() # a header beside the file, in the same layer
            endif()
            string(REGEX REPLACE "/.*" "" target "${header}")
            if(target IN_LIST allowed_${layer})
                continue()
            endif()
            if(layer STREQUAL "flash" AND header IN_LIST exceptions)
                continue()
            endif()
            file(RELATIVE_PATH where "${ROOT}" "${file}")
            list(APPEND faults "${where} includes ${header}")
        endforeach()
    endforeach()
endforeach()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Includes that reach up a layer:\n  ${text}")
endif()
message(STATUS "Every include points down a layer.")
