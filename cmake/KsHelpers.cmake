# Where every plugin library lands, so hosts find them by name, and how its
# file is named there: libKSZipArchives.so, KSZipArchives.dll,
# libKSZipArchives.dylib.
set(KS_PLUGIN_DIR "${CMAKE_BINARY_DIR}/plugins")
if(WIN32)
  set(KS_PLUGIN_PREFIX "")
  set(KS_PLUGIN_SUFFIX ".dll")
elseif(APPLE)
  set(KS_PLUGIN_PREFIX "lib")
  set(KS_PLUGIN_SUFFIX ".dylib")
else()
  set(KS_PLUGIN_PREFIX "lib")
  set(KS_PLUGIN_SUFFIX ".so")
endif()

# Stops configuration unless every name is a target: a renamed library or
# plugin must fail here rather than silently leave out what uses it.
function(ks_require_targets user)
  foreach(t IN LISTS ARGN)
    if(NOT TARGET ${t})
      message(FATAL_ERROR "${user} needs the target ${t}, which is not defined")
    endif()
  endforeach()
endfunction()

# Sets `out` to whether a test with these labels is wanted: every test when
# KS_TEST_LABELS is empty, else those carrying one of its labels (so a test
# without labels only when it is empty).
function(ks_labels_wanted out)
  set(wanted TRUE)
  if(KS_TEST_LABELS)
    set(wanted FALSE)
    foreach(label IN LISTS ARGN)
      if(label IN_LIST KS_TEST_LABELS)
        set(wanted TRUE)
      endif()
    endforeach()
  endif()
  set(${out} ${wanted} PARENT_SCOPE)
endfunction()

# The shipped plugins can come from another build: the folder of a build with
# KS_PLUGINS_ONLY (the Zig toolchains, scripts/test.sh), whose files the tests
# and tools then load in place of ones this build would link.
set(KS_SHIPPED_PLUGIN_DIR "" CACHE PATH
    "Folder holding the shipped libKSZipArchives and libKSEffectsRaw to load (empty: build them here)")
set(KS_SHIPPED_PLUGINS KSZipArchives KSEffectsRaw)

# The plugin `name` as an imported library: a link in KS_PLUGIN_DIR to the
# file in KS_SHIPPED_PLUGIN_DIR, made by the build.
function(ks_import_shipped_plugin name)
  set(base "${KS_PLUGIN_PREFIX}${name}${KS_PLUGIN_SUFFIX}")
  set(file "${KS_SHIPPED_PLUGIN_DIR}/${base}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "KS_SHIPPED_PLUGIN_DIR has no ${base}: ${file}")
  endif()
  set(link "${KS_PLUGIN_DIR}/${base}")
  add_custom_command(OUTPUT "${link}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${KS_PLUGIN_DIR}"
    COMMAND ${CMAKE_COMMAND} -E create_symlink "${file}" "${link}"
    DEPENDS "${file}"
    COMMENT "${base}: the shipped library ${file}")
  add_custom_target(${name}_shipped ALL DEPENDS "${link}")
  add_library(${name} SHARED IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${link}" IMPORTED_NO_SONAME TRUE)
  add_dependencies(${name} ${name}_shipped)
endfunction()

# Code that differs between operating systems lives beside the portable code
# in files named for the platform: <stem>_windows.cpp on Windows, and on the
# POSIX systems <stem>_posix.cpp with <stem>_linux.cpp or <stem>_darwin.cpp
# where Linux and macOS differ. This adds the target platform's files of each
# stem (paths from the calling folder) to `target`:
#   ks_platform_sources(target [stem...] [POSIX stem...])
# Stems after POSIX have files for the POSIX systems only and add nothing on
# Windows. A stem without a file for the platform stops the configuration, so
# a new platform shows each file it still needs.
function(ks_platform_sources target)
  cmake_parse_arguments(S "" "" "POSIX" ${ARGN})
  if(WIN32)
    set(suffixes windows)
    set(S_POSIX)
  elseif(APPLE)
    set(suffixes posix darwin)
  else()
    set(suffixes posix linux)
  endif()
  foreach(stem IN LISTS S_UNPARSED_ARGUMENTS S_POSIX)
    set(found FALSE)
    foreach(suffix IN LISTS suffixes)
      set(file "${CMAKE_CURRENT_SOURCE_DIR}/${stem}_${suffix}.cpp")
      if(EXISTS "${file}")
        target_sources(${target} PRIVATE "${file}")
        set(found TRUE)
      endif()
    endforeach()
    if(NOT found)
      string(JOIN " or " wanted ${suffixes})
      message(FATAL_ERROR "${target}: ${stem} has no file for this platform (${stem}_${wanted}.cpp)")
    endif()
  endforeach()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/KsRelease.cmake)

# A plugin: a shared library whose only export is REALPluginMain.
#   ks_add_plugin(name SOURCES ... [LIBS ...] [DESCRIPTION text])
# DESCRIPTION is what the Windows version resource says the file is.
function(ks_add_plugin name)
  cmake_parse_arguments(P "" "DESCRIPTION" "SOURCES;LIBS" ${ARGN})
  ks_require_targets(${name} ${P_LIBS})
  if(KS_SHIPPED_PLUGIN_DIR AND name IN_LIST KS_SHIPPED_PLUGINS)
    ks_import_shipped_plugin(${name})
    return()
  endif()
  set(KS_PLUGIN_NAME ${name})
  configure_file("${PROJECT_SOURCE_DIR}/cmake/plugin_version.c.in" "${CMAKE_CURRENT_BINARY_DIR}/${name}_version.c" @ONLY)
  add_library(${name} SHARED ${P_SOURCES} "${CMAKE_CURRENT_BINARY_DIR}/${name}_version.c")
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  if(WIN32)
    # KSZipArchives.dll; the module definition file is the twin of plugin.map.
    target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/plugin.def")
    set_target_properties(${name} PROPERTIES
      PREFIX "${KS_PLUGIN_PREFIX}"
      RUNTIME_OUTPUT_DIRECTORY "${KS_PLUGIN_DIR}")
  elseif(APPLE)
    # libKSZipArchives.dylib; the export list is the twin of plugin.map.
    # Unreferenced code and data are dropped and local symbols left out
    # (by the split into shipped file and symbol file where the toolchain
    # makes release binaries). Its install name is no path of the build
    # machine: the host loads it by path.
    set_target_properties(${name} PROPERTIES
      PREFIX "${KS_PLUGIN_PREFIX}"
      LIBRARY_OUTPUT_DIRECTORY "${KS_PLUGIN_DIR}"
      INSTALL_NAME_DIR "@rpath" BUILD_WITH_INSTALL_NAME_DIR ON
      LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/plugin.exports")
    target_link_options(${name} PRIVATE
      "-Wl,-exported_symbols_list,${PROJECT_SOURCE_DIR}/cmake/plugin.exports"
      -Wl,-dead_strip -Wl,-undefined,error)
    if(NOT KS_RELEASE_BINARIES)
      target_link_options(${name} PRIVATE -Wl,-x)
    endif()
  else()
    set_target_properties(${name} PROPERTIES
      PREFIX "${KS_PLUGIN_PREFIX}"
      LIBRARY_OUTPUT_DIRECTORY "${KS_PLUGIN_DIR}"
      LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/plugin.map")
    target_link_options(${name} PRIVATE
      "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin.map")
    # Zig's linker driver refuses --exclude-libs; the version script alone
    # keeps the static libraries' symbols local there.
    if(NOT KS_ZIG_TARGET)
      target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
    endif()
  endif()
  if(NOT KS_SANITIZE AND NOT APPLE)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  if(NOT P_DESCRIPTION)
    set(P_DESCRIPTION "${name} plugin for Xojo")
  endif()
  ks_release_plugin(${name} "${P_DESCRIPTION}")
endfunction()

# The command line that starts a program of this build ("" when the build
# machine runs it); tests that start tools prefix it, one word per argument.
# The emulator by its full path: the tests start it with execve. Under Wine a
# test is a Windows program, and Wine starts the programs it starts.
set(ks_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
if(WIN32)
  set(ks_emulator "")
endif()
if(ks_emulator)
  list(POP_FRONT ks_emulator ks_emulator_name)
  find_program(KS_EMULATOR_PROGRAM ${ks_emulator_name} REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  list(PREPEND ks_emulator ${KS_EMULATOR_PROGRAM})
endif()
string(JOIN " " KS_EMULATOR ${ks_emulator})

# A GoogleTest executable; each test case becomes one CTest test.
#   ks_add_test(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
function(ks_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  ks_require_targets(${name} ${T_LIBS})
  ks_labels_wanted(wanted ${T_LABELS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A test outside KS_TEST_LABELS still exists as a target (so callers may add
  # dependencies and flags to it) but is neither built by default nor run.
  if(wanted)
    add_executable(${name} ${T_SOURCES})
  else()
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
                        Threads::Threads ks_test_os)
  target_compile_definitions(${name} PRIVATE
    KS_PLUGIN_DIR="${KS_PLUGIN_DIR}"
    KS_PLUGIN_PREFIX="${KS_PLUGIN_PREFIX}"
    KS_PLUGIN_SUFFIX="${KS_PLUGIN_SUFFIX}"
    KS_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KS_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KS_EMULATOR="${KS_EMULATOR}")
  if(NOT wanted)
    return()
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    # Escaped so that a test with several labels keeps them all.
    string(REPLACE ";" "\\;" labels "${T_LABELS}")
    list(APPEND properties LABELS "${labels}")
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # Under an emulator every process pays its start-up (Wine: up to a second),
    # so each executable runs once with all its cases, not once per case.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${properties})
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
