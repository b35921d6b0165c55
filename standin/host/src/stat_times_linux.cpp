#include <sys/stat.h>

#include "stat_times.h"

namespace ks::standin::fsys {

uint64_t modifyNanos(const struct stat& st) { return nanos(st.st_mtim); }
uint64_t changeNanos(const struct stat& st) { return nanos(st.st_ctim); }

}  // namespace ks::standin::fsys
