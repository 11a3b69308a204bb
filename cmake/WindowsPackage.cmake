# The panel as a Windows program and what a Windows user downloads, for a
# build against the cross Qt of scripts/qt-windows.sh:
#   kelo.exe     a GUI program (no console) with an icon, a version resource
#                and a manifest (per-monitor DPI awareness, Windows 10 and 11);
#   cpack        kelo-<version>-win64.zip, unzipped anywhere and started, and
#                kelo-<version>-win64-setup.exe, an installer made by NSIS.
# Both hold the panel, kelo-flash.exe and kelo-sim.exe, the DLLs the panel and
# its platform plugin import (found by reading their imports, not listed
# here), README-windows.txt, Qt's licence texts with where its source came
# from, and the compiler's run-time DLLs' copyright files.

set(KELO_WINDOWS_DIR ${CMAKE_CURRENT_BINARY_DIR}/windows)
set(KELO_WINDOWS_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows)

# The icon, drawn from the desktop icon at the sizes Windows shows.
find_program(KELO_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(KELO_PYTHON3 python3 REQUIRED)
set(KELO_ICON ${KELO_WINDOWS_DIR}/kelo.ico)
set(pictures)
foreach(size 16 24 32 48 64 256)
  list(APPEND pictures ${KELO_WINDOWS_DIR}/kelo-${size}.png)
endforeach()
set(draw)
foreach(size 16 24 32 48 64 256)
  list(APPEND draw COMMAND ${KELO_RSVG_CONVERT} -w ${size} -h ${size}
    -o ${KELO_WINDOWS_DIR}/kelo-${size}.png ${CMAKE_CURRENT_SOURCE_DIR}/packaging/kelo.svg)
endforeach()
add_custom_command(OUTPUT ${KELO_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KELO_WINDOWS_DIR}
  ${draw}
  COMMAND ${KELO_PYTHON3} ${KELO_WINDOWS_SOURCE}/make-ico.py ${KELO_ICON} ${pictures}
  DEPENDS packaging/kelo.svg packaging/windows/make-ico.py VERBATIM)

# Windows wants four numbers in a version resource.
set(KELO_RC_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
string(REPLACE "." "," KELO_RC_COMMAS ${KELO_RC_VERSION})
set(KELO_MANIFEST ${KELO_WINDOWS_DIR}/kelo.manifest)
configure_file(${KELO_WINDOWS_SOURCE}/kelo.manifest ${KELO_MANIFEST} @ONLY)
configure_file(${KELO_WINDOWS_SOURCE}/kelo.rc.in ${KELO_WINDOWS_DIR}/kelo.rc @ONLY)
set_source_files_properties(${KELO_WINDOWS_DIR}/kelo.rc PROPERTIES OBJECT_DEPENDS "${KELO_ICON};${KELO_MANIFEST}")
target_sources(kelo PRIVATE ${KELO_WINDOWS_DIR}/kelo.rc ${KELO_ICON})
set_target_properties(kelo PROPERTIES WIN32_EXECUTABLE ON)

# README-windows.txt: the panel's part, then the tools' part, which the tools'
# zip has alone; with Windows line ends, so Notepad shows them as they stand.
set(KELO_VERSION ${PROJECT_VERSION})
file(READ ${KELO_WINDOWS_SOURCE}/README-panel.txt KELO_README_PANEL)
string(CONFIGURE "${KELO_README_PANEL}" KELO_README_PANEL @ONLY)
file(READ ${KELO_WINDOWS_SOURCE}/README-tools.txt KELO_README_TOOLS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  packaging/windows/README-panel.txt packaging/windows/README-tools.txt)
function(kelo_windows_readme title panel out)
  set(KELO_README_TITLE "${title}")
  string(LENGTH "${title}" length)
  string(REPEAT "=" ${length} KELO_README_RULE)
  # configure_file sets the line ends of its template's own lines only.
  string(REPLACE "\n" "\r\n" KELO_README_PANEL "${panel}")
  string(REPLACE "\n" "\r\n" KELO_README_TOOLS "${KELO_README_TOOLS}")
  configure_file(${KELO_WINDOWS_SOURCE}/README-windows.txt.in ${out} @ONLY NEWLINE_STYLE CRLF)
endfunction()
kelo_windows_readme("KELO Control ${PROJECT_VERSION} for Windows (64-bit)" "${KELO_README_PANEL}"
  ${KELO_WINDOWS_DIR}/README-windows.txt)
kelo_windows_readme("KELO tools ${PROJECT_VERSION} for Windows (64-bit)" "" ${KELO_WINDOWS_DIR}/tools/README-windows.txt)

# What ships, all in one folder, as Windows finds DLLs beside the program.
install(TARGETS kelo kelo-flash kelo-sim RUNTIME DESTINATION .)
install(FILES ${KELO_WINDOWS_DIR}/README-windows.txt DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
set(KELO_QT_LICENCES ${QT6_INSTALL_PREFIX}/licences)
install(FILES ${KELO_QT_LICENCES}/SOURCE.txt ${KELO_QT_LICENCES}/LGPL-3.0-only.txt
  ${KELO_QT_LICENCES}/GPL-2.0-only.txt ${KELO_QT_LICENCES}/GPL-3.0-only.txt
  ${KELO_QT_LICENCES}/Qt-GPL-exception-1.0.txt ${KELO_QT_LICENCES}/debian-copyright.txt
  DESTINATION qt-licences)

# The DLLs the panel and the plugin import, read from their import tables,
# from Qt's and the compiler's folders; what is found nowhere there is
# Windows' own (tests/scripts/win_imports.py checks that it is). The
# compiler's run-time comes with its symbols, which are most of its size.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-search-dirs OUTPUT_VARIABLE search_dirs)
string(REGEX MATCH "libraries: =([^\n]*)" search_dirs "${search_dirs}")
string(REPLACE ":" ";" KELO_DLL_DIRS "${CMAKE_MATCH_1}")
list(PREPEND KELO_DLL_DIRS ${QT6_INSTALL_PREFIX}/bin)
# CMake looks a PE import up by its name in lower case, as Windows' file
# names do not tell cases apart; here they do (Qt6Core.dll). So it looks in
# a folder of links named in lower case, the first folder above winning.
set(KELO_DLL_LINKS ${KELO_WINDOWS_DIR}/dlls)
file(REMOVE_RECURSE ${KELO_DLL_LINKS})
file(MAKE_DIRECTORY ${KELO_DLL_LINKS})
foreach(dir ${KELO_DLL_DIRS})
  file(GLOB dlls ${dir}/*.dll)
  foreach(dll ${dlls})
    get_filename_component(name ${dll} NAME)
    string(TOLOWER ${name} name)
    if(NOT EXISTS ${KELO_DLL_LINKS}/${name})
      file(CREATE_LINK ${dll} ${KELO_DLL_LINKS}/${name} SYMBOLIC)
    endif()
  endforeach()
endforeach()
install(CODE "
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${CMAKE_OBJDUMP}\")
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES \"$<TARGET_FILE:kelo>\"
    MODULES \"$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>\"
    DIRECTORIES ${KELO_DLL_LINKS}
    RESOLVED_DEPENDENCIES_VAR found
    UNRESOLVED_DEPENDENCIES_VAR windows)
  foreach(link \${found})
    get_filename_component(dll \"\${link}\" REALPATH)
    get_filename_component(name \"\${dll}\" NAME)
    message(STATUS \"Shipping \${name} (from \${dll})\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded -o \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${name}\" \"\${dll}\"
      COMMAND_ERROR_IS_FATAL ANY)
    # The compiler's run-time goes with its terms: the copyright file of the
    # Debian package that holds the DLL.
    execute_process(COMMAND dpkg-query -S \"\${dll}\" OUTPUT_VARIABLE owner RESULT_VARIABLE unknown ERROR_QUIET)
    if(NOT unknown AND NOT dll MATCHES \"^${QT6_INSTALL_PREFIX}/\")
      string(REGEX REPLACE \"[,:].*\" \"\" owner \"\${owner}\")
      if(EXISTS /usr/share/doc/\${owner}/copyright)
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/run-time-licences\")
        file(COPY_FILE /usr/share/doc/\${owner}/copyright
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/run-time-licences/\${owner}.txt\")
      endif()
    endif()
  endforeach()
  list(JOIN windows \" \" windows)
  message(STATUS \"Windows' own: \${windows}\")
")

set(CPACK_GENERATOR ZIP NSIS)
# Written to cpack's configuration as they stand: the NSIS lines below hold quotes and backslashes.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME kelo)
set(CPACK_PACKAGE_VENDOR KELO)
set(CPACK_PACKAGE_CONTACT "KELO maintainers <maintainers@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KELO Control: switch and turn a KELO device, watch it and upload its firmware")
set(CPACK_PACKAGE_FILE_NAME kelo-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
# The installer's own settings, and its own file name (cmake/WindowsInstaller.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/WindowsInstaller.cmake)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "KELO Control")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "KELO Control")
set(CPACK_NSIS_PACKAGE_NAME "KELO Control")
set(CPACK_NSIS_DISPLAY_NAME "KELO Control ${PROJECT_VERSION}")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# A 64-bit installer: the registry it writes is the 64-bit one, where Windows
# lists the installed 64-bit programs.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_MUI_ICON ${KELO_ICON})
set(CPACK_NSIS_MUI_UNIICON ${KELO_ICON})
set(CPACK_NSIS_INSTALLED_ICON_NAME kelo.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The shortcut starts the panel with --desktop: it works in %USERPROFILE%\KELO,
# making the folder if it is missing. The uninstaller leaves that folder, the
# user's TOSK.CFG and images, alone: it removes only what it installed.
set(CPACK_NSIS_CREATE_ICONS_EXTRA
  "CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\KELO Control.lnk\" \"$INSTDIR\\kelo.exe\" \"--desktop\" \"$INSTDIR\\kelo.exe\" 0")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete \"$SMPROGRAMS\\$MUI_TEMP\\KELO Control.lnk\"")
include(CPack)
