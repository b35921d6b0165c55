// A stat record's modification and status-change times in nanoseconds since
// 1970. POSIX systems name these fields differently: one definition per
// system, chosen by the build.
#pragma once

#include <cstdint>
#include <ctime>

struct stat;

namespace ks::standin::fsys {

inline uint64_t nanos(const std::timespec& t) {
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t modifyNanos(const struct stat& st);
uint64_t changeNanos(const struct stat& st);

}  // namespace ks::standin::fsys
