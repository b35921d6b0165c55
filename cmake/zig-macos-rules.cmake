# Link rules of the Zig macOS toolchains (CMAKE_USER_MAKE_RULES_OVERRIDE,
# read after CMake's Darwin rules): libraries and programs are linked by
# cmake/zig/ld64.sh, given the compile flags (for the target and Zig's
# run-times) apart from the link arguments.
set(ks_ld64 "${CMAKE_CURRENT_LIST_DIR}/zig/ld64.sh ${CMAKE_BINARY_DIR}/zig-runtime")
foreach(lang C CXX)
  if(lang STREQUAL "C")
    set(driver c)
  else()
    set(driver c++)
  endif()
  set(ld "${ks_ld64} ${driver} --target=${CMAKE_${lang}_COMPILER_TARGET}")
  set(CMAKE_${lang}_CREATE_SHARED_LIBRARY
    "${ld} <LANGUAGE_COMPILE_FLAGS> -- -dylib <LINK_FLAGS> -o <TARGET> <SONAME_FLAG> <TARGET_INSTALLNAME_DIR><TARGET_SONAME> <OBJECTS> <LINK_LIBRARIES>")
  set(CMAKE_${lang}_CREATE_SHARED_MODULE
    "${ld} <LANGUAGE_COMPILE_FLAGS> -- -bundle <LINK_FLAGS> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")
  set(CMAKE_${lang}_LINK_EXECUTABLE
    "${ld} <FLAGS> -- <LINK_FLAGS> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")
  # Zig's driver takes no -Wl,-v (CMake's compiler checks ask for it).
  set(CMAKE_${lang}_VERBOSE_FLAG "-v")
  # llvm's ranlib, not Apple's: no -no_warning_for_no_symbols.
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> <TARGET>")
endforeach()
