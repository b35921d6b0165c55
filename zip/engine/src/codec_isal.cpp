#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <new>

#include "codec.h"

namespace ks::zip::detail {

// ISA-L counts in uint32_t; larger spans are fed in pieces.
constexpr size_t kStep = 1u << 30;

uint32_t crc32Update(uint32_t crc, const void* data, size_t size) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    size_t n = size < kStep ? size : kStep;
    crc = crc32_gzip_refl(crc, p, n);
    p += n;
    size -= n;
  }
  return crc;
}

struct Inflater {
  inflate_state state;
};

Inflater* inflaterCreate() noexcept {
  auto* s = new (std::nothrow) Inflater;
  if (s == nullptr) return nullptr;
  isal_inflate_init(&s->state);
  s->state.crc_flag = ISAL_DEFLATE;  // raw stream, no wrapper, no checksum of its own
  return s;
}

void inflaterDestroy(Inflater* s) noexcept { delete s; }

void inflaterReset(Inflater* s) noexcept {
  isal_inflate_reset(&s->state);
  s->state.crc_flag = ISAL_DEFLATE;
}

InflateStatus inflaterRun(Inflater* s, const uint8_t*& in, size_t& inSize, uint8_t*& out,
                          size_t& outSize) noexcept {
  if (s->state.block_state == ISAL_BLOCK_FINISH) return InflateStatus::End;
  uint32_t inStep = static_cast<uint32_t>(inSize < kStep ? inSize : kStep);
  uint32_t outStep = static_cast<uint32_t>(outSize < kStep ? outSize : kStep);
  s->state.next_in = const_cast<uint8_t*>(in);
  s->state.avail_in = inStep;
  s->state.next_out = out;
  s->state.avail_out = outStep;
  int rc = isal_inflate(&s->state);
  size_t used = inStep - s->state.avail_in;
  size_t made = outStep - s->state.avail_out;
  in += used;
  inSize -= used;
  out += made;
  outSize -= made;
  if (rc < 0 || rc == ISAL_NEED_DICT) return InflateStatus::Error;
  if (s->state.block_state == ISAL_BLOCK_FINISH) return InflateStatus::End;
  return InflateStatus::Progress;
}

}  // namespace ks::zip::detail
