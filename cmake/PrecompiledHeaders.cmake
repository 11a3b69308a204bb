# Precompiled Qt and standard headers for the windows' libraries and the Qt
# tests. Reading the Qt headers is most of what compiling a test costs, and
# there are many tests of one source file each: one header compiled per kind
# of test and shared by all of that kind (REUSE_FROM) saves most of it.
#
# Off where ccache sits in front of the compiler (developers' trees): ccache
# cannot cache a compile that reads a precompiled header, and a tree compiled
# without them also shows a source that forgets an include of its own.
# test.sh's trees and CI have no ccache and use them.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(KELO_PCH_DEFAULT OFF)
else()
  set(KELO_PCH_DEFAULT ON)
endif()
option(KELO_PCH "Precompile the Qt headers of the windows and the tests" ${KELO_PCH_DEFAULT})
if(NOT KELO_PCH OR NOT TARGET kelo_ui)
  return()
endif()

set(KELO_PCH_STD <algorithm> <atomic> <chrono> <functional> <memory> <mutex> <optional> <string> <thread> <vector>)
set(KELO_PCH_QT_CORE <QCoreApplication> <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QString> <QStringList>
  <QTemporaryDir> <QTimer>)
set(KELO_PCH_QT_WIDGETS <QApplication> <QLabel> <QLineEdit> <QProgressBar> <QPushButton> <QRadioButton>
  <QWidget>)

target_precompile_headers(kelo_platform PRIVATE ${KELO_PCH_STD} ${KELO_PCH_QT_CORE} ${KELO_PCH_QT_WIDGETS})
# The layers above, the panel's start and the benchmarks are built as the windows are.
foreach(target kelo_forms kelo_ui kelo)
  target_precompile_headers(${target} REUSE_FROM kelo_platform)
endforeach()
if(KELO_BENCH)
  get_property(bench_targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/bench PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${bench_targets})
    target_precompile_headers(${target} REUSE_FROM kelo_platform)
  endforeach()
endif()

# The tests and their support, two kinds: those of the Qt-free layers (Qt
# Core and Qt Test only) and those of the windows (Qt Widgets too). The
# kinds differ in the Qt modules' macros, which change what the Qt Test
# headers declare, so each kind shares the header compiled for its first
# target.
if(KELO_TESTS)
  get_property(test_targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${test_targets})
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if("kelo_testsupport" IN_LIST libraries OR "kelo_ui" IN_LIST libraries OR "kelo_platform" IN_LIST libraries)
      set(kind widgets)
    elseif("Qt6::Test" IN_LIST libraries)
      set(kind core)
    else()
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      if(source MATCHES "SpawnByCopy\\.cpp$") # hooks into the C library, no Qt
        set_source_files_properties(${source} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests
          PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    if(DEFINED KELO_PCH_FIRST_${kind})
      target_precompile_headers(${target} REUSE_FROM ${KELO_PCH_FIRST_${kind}})
    elseif(kind STREQUAL "widgets")
      target_precompile_headers(${target} PRIVATE <QtTest> ${KELO_PCH_STD} ${KELO_PCH_QT_CORE} ${KELO_PCH_QT_WIDGETS})
      set(KELO_PCH_FIRST_${kind} ${target})
    else()
      target_precompile_headers(${target} PRIVATE <QtTest> ${KELO_PCH_STD} ${KELO_PCH_QT_CORE})
      set(KELO_PCH_FIRST_${kind} ${target})
    endif()
  endforeach()
endif()
