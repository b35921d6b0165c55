/*
 * Computes CRC-32 and inflates raw deflate data with zlib, offered to the dispatcher as one table
 * of functions. An inflater keeps its zlib state from create to destroy, and reset readies it for
 * another stream without a new create. Each run makes one inflate call and moves the caller's
 * pointers and sizes past what was used and made, so a stream may take many runs until End or
 * Error.
 */
#include <zlib.h>

#include <new>

#include "codec_table.h"

namespace ks::zip::detail {
namespace {

// zlib counts in uInt; larger spans are fed in pieces.
constexpr size_t kStep = 1u << 30;

uint32_t zlibCrc32(uint32_t crc, const void* data, size_t size) noexcept {
  const auto* p = static_cast<const Bytef*>(data);
  while (size > 0) {
    size_t n = size < kStep ? size : kStep;
    crc = static_cast<uint32_t>(::crc32(crc, p, static_cast<uInt>(n)));
    p += n;
    size -= n;
  }
  return crc;
}

struct ZlibInflater : Inflater {
  z_stream z{};
};

Inflater* zlibCreate() noexcept {
  auto* s = new (std::nothrow) ZlibInflater;
  if (s == nullptr) return nullptr;
  s->codec = &zlibCodec();
  // Negative window bits select raw deflate, with no zlib header or checksum around it, as ZIP
  // entries store it.
  if (inflateInit2(&s->z, -MAX_WBITS) != Z_OK) {
    delete s;
    return nullptr;
  }
  return s;
}

void zlibDestroy(Inflater* inflater) noexcept {
  auto* s = static_cast<ZlibInflater*>(inflater);
  inflateEnd(&s->z);
  delete s;
}

void zlibReset(Inflater* inflater) noexcept { inflateReset(&static_cast<ZlibInflater*>(inflater)->z); }

InflateStatus zlibRun(Inflater* inflater, const uint8_t*& in, size_t& inSize, uint8_t*& out,
                      size_t& outSize) noexcept {
  z_stream& z = static_cast<ZlibInflater*>(inflater)->z;
  uInt inStep = static_cast<uInt>(inSize < kStep ? inSize : kStep);
  uInt outStep = static_cast<uInt>(outSize < kStep ? outSize : kStep);
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = inStep;
  z.next_out = out;
  z.avail_out = outStep;
  int rc = inflate(&z, Z_NO_FLUSH);
  size_t used = inStep - z.avail_in;
  size_t made = outStep - z.avail_out;
  in += used;
  inSize -= used;
  out += made;
  outSize -= made;
  if (rc == Z_STREAM_END) return InflateStatus::End;
  // Z_BUF_ERROR only means no step was possible with the input or room given; the stream can go on
  // with more.
  if (rc == Z_OK || rc == Z_BUF_ERROR) return InflateStatus::Progress;
  return InflateStatus::Error;
}

constexpr CodecTable kZlib{Codec::Zlib, zlibCrc32, zlibCreate, zlibDestroy, zlibReset, zlibRun};

}  // namespace

const CodecTable& zlibCodec() noexcept { return kZlib; }

}  // namespace ks::zip::detail
