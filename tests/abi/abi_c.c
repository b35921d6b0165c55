/* The records shared with the host and the base plugin are plain C: this file
 * compiles them as C11 with pedantic warnings as errors. */
#include "ks/plugin_abi.h"
#include "ks/rawbitmap_abi.h"

#include <stdio.h>

int main(void) {
  KSClassDefinition cls = {KS_PLUGIN_STRUCTURE_VERSION, "Sample", NULL};
  LutJob job = {{0}};
  RowBand band = {0, 1, 0, &job.header};
  printf("%u %d %d\n", cls.version, band.endRow, (int)job.wideTables);
  return cls.version == 13 && band.job == &job.header ? 0 : 1;
}
