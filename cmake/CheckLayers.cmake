# Refuses any include of ours that reaches up a layer. The build already
# holds most of it: each layer's target sees only its own headers and those
# of the targets it links (kelo_layer in CMakeLists.txt), so such an include
# fails to compile. This check holds what the compiler cannot see:
# - an include relative to the file's folder ("runtime/LinkState.h",
#   "../forms/Kelo1.h"), which the compiler finds beside the file;
# - a layer that may see less than what it links: platform/ and forms/ do
#   not call the system themselves, though os/ lies below them.
# Each layer may include (a header without a folder lies beside the file):
#   os            -> os (the system's calls; the floor)
#   core          -> core
#   link          -> core, link, os (the protocol and the transport)
#   link/runtime  -> core, link, link/runtime, os (the panel's link runtime)
#   cli           -> cli (the tools' command line)
#   sim           -> sim, cli, os (the simulator keeps its own protocol code)
#   flash         -> core, link, cli, os, flash
#   platform      -> core, link, platform
#   forms         -> core, link, link/runtime, platform, forms
#   app           -> core, link, link/runtime, os, platform, forms, app
# Run: cmake -DROOT=<source dir> -P cmake/CheckLayers.cmake
cmake_minimum_required(VERSION 3.21)
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(layers os core link link/runtime cli sim flash platform forms app)
set(allowed_os os)
set(allowed_core core)
set(allowed_link core link os)
set(allowed_link/runtime core link link/runtime os)
set(allowed_cli cli)
set(allowed_sim sim cli os)
set(allowed_flash core link cli os flash)
set(allowed_platform core link platform)
set(allowed_forms core link link/runtime platform forms)
set(allowed_app core link link/runtime os platform forms app)

# The layer a path inside the source tree belongs to: the deepest layer folder
# it lies in.
function(layer_of path out)
    set(found "")
    foreach(layer ${layers})
        if(path MATCHES "^${layer}/")
            set(found ${layer})
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(faults "")
foreach(layer ${layers})
    file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp")
    foreach(where ${files})
        layer_of("${where}" own)
        if(NOT own STREQUAL layer)
            continue() # in a layer of its own below this folder
        endif()
        file(STRINGS "${ROOT}/${where}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line ${includes})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
            if(NOT header MATCHES "/")
                continue() # a header beside the file, in the same layer
            endif()
            layer_of("${header}" target)
            if(target AND target IN_LIST allowed_${layer})
                continue()
            endif()
            list(APPEND faults "${where} includes ${header}")
        endforeach()
    endforeach()
endforeach()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Includes that reach up a layer:\n  ${text}")
endif()
message(STATUS "Every include points down a layer.")
