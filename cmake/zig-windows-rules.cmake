# Link rules of the Zig Windows toolchain (CMAKE_USER_MAKE_RULES_OVERRIDE,
# read after CMake's own): a DLL is linked through cmake/zig/dll.sh, which
# keeps Zig's libunwind from exporting its functions.
foreach(lang C CXX)
  foreach(kind LIBRARY MODULE)
    set(CMAKE_${lang}_CREATE_SHARED_${kind}
      "${CMAKE_CURRENT_LIST_DIR}/zig/dll.sh ${CMAKE_BINARY_DIR}/zig-runtime ${CMAKE_${lang}_CREATE_SHARED_${kind}}")
  endforeach()
endforeach()
