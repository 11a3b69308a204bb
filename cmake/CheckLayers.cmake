# Refuses any include of ours that reaches up a layer:
#   os        -> os (the system's calls; the floor)
#   core      -> core
#   link      -> core, link, os
#   platform  -> core, link, platform
#   forms     -> everything but app and os
#   cli       -> cli (the tools' command line)
#   sim       -> sim, cli, os (the simulator keeps its own protocol code)
#   flash     -> core, link, cli, os, flash
# Run: cmake -DROOT=<source dir> -P cmake/CheckLayers.cmake
cmake_minimum_required(VERSION 3.21)

set(allowed_os os)
set(allowed_core core)
set(allowed_link core link os)
set(allowed_platform core link platform)
set(allowed_forms core link platform forms)
set(allowed_cli cli)
set(allowed_sim sim cli os)
set(allowed_flash core link cli os flash)

set(faults "")
foreach(layer os core link platform forms cli sim flash)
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
