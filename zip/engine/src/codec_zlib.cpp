#include <zlib.h>

#include <new>

#include "codec.h"

namespace ks::zip::detail {

// zlib counts in uInt; larger spans are fed in pieces.
constexpr size_t kStep = 1u << 30;

uint32_t crc32Update(uint32_t crc, const void* data, size_t size) noexcept {
  const auto* p = static_cast<const Bytef*>(data);
  while (size > 0) {
    size_t n = size < kStep ? size : kStep;
    crc = static_cast<uint32_t>(::crc32(crc, p, static_cast<uInt>(n)));
    p += n;
    size -= n;
  }
  return crc;
}

struct Inflater {
  z_stream z{};
};

Inflater* inflaterCreate() noexcept {
  auto* s = new (std::nothrow) Inflater;
  if (s == nullptr) return nullptr;
  if (inflateInit2(&s->z, -MAX_WBITS) != Z_OK) {
    delete s;
    return nullptr;
  }
  return s;
}

void inflaterDestroy(Inflater* s) noexcept {
  if (s == nullptr) return;
  inflateEnd(&s->z);
  delete s;
}

void inflaterReset(Inflater* s) noexcept { inflateReset(&s->z); }

InflateStatus inflaterRun(Inflater* s, const uint8_t*& in, size_t& inSize, uint8_t*& out,
                          size_t& outSize) noexcept {
  uInt inStep = static_cast<uInt>(inSize < kStep ? inSize : kStep);
  uInt outStep = static_cast<uInt>(outSize < kStep ? outSize : kStep);
  s->z.next_in = const_cast<Bytef*>(in);
  s->z.avail_in = inStep;
  s->z.next_out = out;
  s->z.avail_out = outStep;
  int rc = inflate(&s->z, Z_NO_FLUSH);
  size_t used = inStep - s->z.avail_in;
  size_t made = outStep - s->z.avail_out;
  in += used;
  inSize -= used;
  out += made;
  outSize -= made;
  if (rc == Z_STREAM_END) return InflateStatus::End;
  if (rc == Z_OK || rc == Z_BUF_ERROR) return InflateStatus::Progress;
  return InflateStatus::Error;
}

}  // namespace ks::zip::detail
