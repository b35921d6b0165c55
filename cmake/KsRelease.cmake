# What every plugin build keeps beside its libraries, in KS_SYMBOL_DIR
# (symbols/ of the build folder):
#   <library>.map    the linker's map: which objects and archive members went
#                    into the library; the notices of a package are made from it
#   components.txt   where the versions and licences of what this toolchain
#                    can link come from (tools/package/notices.py reads both)
#   <library>        with KS_RELEASE_BINARIES (the toolchains that build the
#                    shipped files): the library as linked, with its symbols;
#                    the file in plugins/ is then the same image stripped
#                    (cmake/split_symbols.py)
set(KS_SYMBOL_DIR "${CMAKE_BINARY_DIR}/symbols")
file(MAKE_DIRECTORY "${KS_SYMBOL_DIR}")

# The release toolchains' flags (KS_TOOLCHAIN_FLAGS: hardening, processor,
# line tables), on every compile and link. Set here at each configure, not
# cached as CMAKE_<LANG>_FLAGS are, so that a build folder configured before
# the toolchain changed builds with the flags it gives now.
add_compile_options(${KS_TOOLCHAIN_FLAGS})
add_link_options(${KS_TOOLCHAIN_FLAGS})

# The DLLs' version resource, where the toolchain has a resource compiler
# (the package check refuses a DLL without one).
if(WIN32)
  include(CheckLanguage)
  check_language(RC)
  if(CMAKE_RC_COMPILER)
    enable_language(RC)
  endif()
endif()

if(KS_RELEASE_BINARIES)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  if(KS_MINGW_TRIPLET)
    find_program(KS_STRIP_TOOL NAMES ${KS_MINGW_TRIPLET}-strip REQUIRED)
  else()
    # One objcopy for every ELF and Mach-O target and for ARM64 DLLs, which
    # mingw-w64's binutils do not read.
    find_program(KS_STRIP_TOOL NAMES llvm-objcopy-19 llvm-objcopy REQUIRED)
  endif()
endif()

# One line a fact, KEY=VALUE. A component of the table in notices.py that the
# map shows linked but whose facts are missing here fails the notices.
set(ks_facts "")
macro(ks_fact key value)
  string(APPEND ks_facts "${key}=${value}\n")
endmacro()
if(ZLIB_VERSION_STRING)
  ks_fact(zlib.version "${ZLIB_VERSION_STRING}")
  file(REAL_PATH "${ZLIB_INCLUDE_DIR}/zlib.h" ks_zlib_h)
  ks_fact(zlib.header "${ks_zlib_h}")
endif()
if(KS_ZIG_TARGET)
  set(ks_zig "${PROJECT_SOURCE_DIR}/cmake/zig/zig-tool.sh")
  execute_process(COMMAND ${ks_zig} version OUTPUT_VARIABLE ks_zig_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # Zig gives its folder relative to the working folder when it lies below it.
  execute_process(COMMAND ${ks_zig} env OUTPUT_VARIABLE ks_zig_env COMMAND_ERROR_IS_FATAL ANY
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
  string(JSON ks_zig_lib GET "${ks_zig_env}" lib_dir)
  get_filename_component(ks_zig_lib "${ks_zig_lib}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
  file(STRINGS "${ks_zig_lib}/libcxx/include/__config" ks_libcxx REGEX "define _LIBCPP_VERSION [0-9]+")
  string(REGEX REPLACE ".* ([0-9]+)$" "\\1" ks_libcxx "${ks_libcxx}")
  math(EXPR ks_llvm_major "${ks_libcxx} / 10000")
  math(EXPR ks_llvm_minor "${ks_libcxx} / 100 % 100")
  math(EXPR ks_llvm_patch "${ks_libcxx} % 100")
  ks_fact(zig.version "${ks_zig_version}")
  ks_fact(zig.lib "${ks_zig_lib}")
  ks_fact(llvm.version "${ks_llvm_major}.${ks_llvm_minor}.${ks_llvm_patch}")
  if(WIN32)
    # The mingw-w64 run-time Zig builds from the sources it carries.
    file(STRINGS "${ks_zig_lib}/libc/include/any-windows-any/_mingw_mac.h" ks_mingw
         REGEX "define __MINGW64_VERSION_(MAJOR|MINOR|BUGFIX) ")
    string(REGEX REPLACE "[^;]* ([0-9]+);[^;]* ([0-9]+);[^;]* ([0-9]+)" "\\1.\\2.\\3" ks_mingw "${ks_mingw}")
    ks_fact(mingw.version "${ks_mingw}")
    ks_fact(mingw.licence "${ks_zig_lib}/libc/mingw/COPYING")
  endif()
elseif(KS_MINGW_TRIPLET)
  file(STRINGS "${CMAKE_FIND_ROOT_PATH}/include/_mingw_mac.h" ks_mingw
       REGEX "define __MINGW64_VERSION_(MAJOR|MINOR|BUGFIX) ")
  string(REGEX REPLACE "[^;]* ([0-9]+);[^;]* ([0-9]+);[^;]* ([0-9]+)" "\\1.\\2.\\3" ks_mingw "${ks_mingw}")
  ks_fact(mingw.version "${ks_mingw}")
  ks_fact(mingw.copyright /usr/share/doc/mingw-w64-common/copyright)
  # Debian's mingw-w64 GCC calls itself "12-posix"; its package knows the release.
  execute_process(COMMAND dpkg-query -W -f=\${Version} gcc-mingw-w64-base
                  OUTPUT_VARIABLE ks_gcc RESULT_VARIABLE ks_failed ERROR_QUIET)
  string(REGEX REPLACE "-.*" "" ks_gcc "${ks_gcc}")
  if(ks_failed OR NOT ks_gcc)
    set(ks_gcc "${CMAKE_CXX_COMPILER_VERSION}")
  endif()
  ks_fact(gcc.version "${ks_gcc}")
else()
  ks_fact(gcc.version "${CMAKE_CXX_COMPILER_VERSION}")
  execute_process(COMMAND getconf GNU_LIBC_VERSION OUTPUT_VARIABLE ks_glibc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "glibc " "" ks_glibc "${ks_glibc}")
  ks_fact(glibc.version "${ks_glibc}")
endif()
ks_fact(lgpl.text /usr/share/common-licenses/LGPL-2.1)
# Written once the whole project is configured: the engine, configured
# after this file, records whether it links ISA-L, and which release.
function(ks_write_facts)
  if(KS_ISAL_VERSION)
    ks_fact(isal.version "${KS_ISAL_VERSION}")
    ks_fact(isal.licence "${KS_ISAL_LICENSE_FILE}")
  endif()
  file(CONFIGURE OUTPUT "${KS_SYMBOL_DIR}/components.txt" CONTENT "${ks_facts}" @ONLY)
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL ks_write_facts)

# The release parts of plugin `name`: its map, its version resource (Windows),
# its build-id note (ELF under Zig) and the split into shipped file and
# symbol file.
function(ks_release_plugin name description)
  set(file "${KS_PLUGIN_PREFIX}${name}${KS_PLUGIN_SUFFIX}")
  # GNU ld and lld for ELF take -Map (under Zig through cmake/zig/zig-tool.sh),
  # lld for COFF under Zig through cmake/zig/dll.sh; ld64.lld spells it -map.
  # notices.py reads the map of each of these linkers.
  if(APPLE)
    target_link_options(${name} PRIVATE "-Wl,-map,${KS_SYMBOL_DIR}/${file}.map")
  else()
    target_link_options(${name} PRIVATE "-Wl,-Map=${KS_SYMBOL_DIR}/${file}.map")
  endif()
  target_link_options(${name} PRIVATE ${KS_PLUGIN_LINK_FLAGS})
  if(WIN32 AND CMAKE_RC_COMPILER)
    set(KS_PLUGIN_NAME ${name})
    set(KS_PLUGIN_DESCRIPTION "${description}")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/plugin_version.rc.in" "${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc" @ONLY)
    target_sources(${name} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc")
  endif()
  if(KS_ELF_BUILD_ID_NOTE)
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${name}_version.c" PROPERTIES
      COMPILE_DEFINITIONS KS_BUILD_ID_NOTE)
  endif()
  if(KS_RELEASE_BINARIES)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${Python3_EXECUTABLE} "${PROJECT_SOURCE_DIR}/cmake/split_symbols.py" --strip "${KS_STRIP_TOOL}"
              "$<TARGET_FILE:${name}>" "${KS_SYMBOL_DIR}/${file}"
      VERBATIM)
  endif()
endfunction()
