/* Stand-ins for libisal.so.2 that the engine must refuse, falling back to
   zlib. KS_UNUSABLE_NO_CRC: a library without one of the functions the engine
   calls. Otherwise every function is there and CRC-32 is right, but inflate
   never finishes a stream, as when the library's state layout is not the one
   the engine was built against. */
#include <stdint.h>

struct inflate_state;

void isal_inflate_init(struct inflate_state* state) { (void)state; }
void isal_inflate_reset(struct inflate_state* state) { (void)state; }
int isal_inflate(struct inflate_state* state) {
  (void)state;
  return 0;
}

#ifndef KS_UNUSABLE_NO_CRC
uint32_t crc32_gzip_refl(uint32_t crc, const unsigned char* data, uint64_t size) {
  crc = ~crc;
  for (uint64_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
#endif
