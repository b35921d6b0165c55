# zlib as a static library built from Debian's zlib sources (the version the
# Linux builds link), for targets that bring no zlib to link: macOS and
# Windows on ARM with Zig. The same zlib everywhere gives the same archives
# byte for byte. The sources come pinned and checked through
# scripts/fetch-source.sh into .cache/sources/, unless KS_ZLIB_SOURCE_DIR
# names them.
set(KS_ZLIB_SOURCE_DIR "" CACHE PATH "zlib's unpacked sources (empty: fetch Debian's)")
if(NOT KS_ZLIB_SOURCE_DIR)
  execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch-source.sh zlib 1:1.2.13.dfsg-1
            3fa1e6b2fc525062aa88207dda52fed8e045373c809d362fe8a2bfbf7cf515a8
    OUTPUT_VARIABLE ks_zlib_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE ks_fetched)
  if(NOT ks_fetched EQUAL 0)
    message(FATAL_ERROR "zlib's sources could not be fetched (scripts/fetch-source.sh)")
  endif()
  set(KS_ZLIB_SOURCE_DIR "${ks_zlib_dir}" CACHE PATH "zlib's unpacked sources (empty: fetch Debian's)" FORCE)
endif()
# The in-memory parts only: nothing here uses the gz* file functions.
set(ks_zlib_sources)
foreach(f adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil)
  list(APPEND ks_zlib_sources ${KS_ZLIB_SOURCE_DIR}/${f}.c)
endforeach()
add_library(ks_zlib STATIC ${ks_zlib_sources})
# libz.a, as the notices know zlib by its archive in a linker map.
set_target_properties(ks_zlib PROPERTIES OUTPUT_NAME z)
target_include_directories(ks_zlib SYSTEM PUBLIC ${KS_ZLIB_SOURCE_DIR})
# zlib's own code, as its build compiles it: none of the project's warnings.
target_compile_options(ks_zlib PRIVATE -w)
add_library(ZLIB::ZLIB ALIAS ks_zlib)
# What find_package(ZLIB) would tell, for the notices (cmake/KsRelease.cmake).
file(STRINGS ${KS_ZLIB_SOURCE_DIR}/zlib.h ks_zlib_version REGEX "^#define ZLIB_VERSION \"")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" ZLIB_VERSION_STRING "${ks_zlib_version}")
set(ZLIB_INCLUDE_DIR ${KS_ZLIB_SOURCE_DIR})
