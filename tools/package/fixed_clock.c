/* Preloaded into kszip while it writes a package (tools/package/assemble.sh):
   the ZIP plugin dates a folder entry with the time it is added, and has no
   setting for that, while a package carries one time throughout, so that the
   same sources give the same bytes. time() gives KS_FIXED_TIME (seconds since
   1970); without it, the clock. Exported in spite of the hidden default. */
#include <stdlib.h>
#include <time.h>

__attribute__((visibility("default"))) time_t time(time_t* out) {
  const char* fixed = getenv("KS_FIXED_TIME");
  time_t t;
  if (fixed && *fixed) {
    t = (time_t)strtoll(fixed, NULL, 10);
  } else {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    t = now.tv_sec;
  }
  if (out) *out = t;
  return t;
}
