// KS_TEST_CODEC=zlib (or isal) puts the engine of this test program on that
// codec before any test runs. Only test programs read it: CTest runs the
// extracting tests a second time on zlib where ISA-L is built in. A value it
// cannot follow stops the program, so that no run tests the other codec
// while claiming this one.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec.h"

namespace ks::zip::detail {
namespace {

[[maybe_unused]] const bool kSwitched = [] {
  const char* wanted = std::getenv("KS_TEST_CODEC");
  if (wanted == nullptr) return false;
  bool zlib = std::strcmp(wanted, "zlib") == 0;
  if ((zlib || std::strcmp(wanted, "isal") == 0) && useCodec(zlib ? Codec::Zlib : Codec::Isal)) return true;
  std::fprintf(stderr, "KS_TEST_CODEC=%s: this build has no such codec (isal, zlib)\n", wanted);
  std::exit(2);
}();

}  // namespace
}  // namespace ks::zip::detail
