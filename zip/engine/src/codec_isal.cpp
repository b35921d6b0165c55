#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <new>

#include "codec_table.h"
#include "vector_state.h"

// ISA-L linked in from the build's own static library (scripts/build-isal.sh),
// so the state's layout is the header's. Every call that runs ISA-L's vector
// code is followed by clearUpperVectors: its AVX2 and AVX-512 routines leave
// the upper vector state dirty, and zlib's deflate, run between two CRC-32
// calls of an add, is a tenth to a fifth slower in that state.

namespace ks::zip::detail {
namespace {

// ISA-L counts the inflater's spans in uint32_t; larger spans are fed in pieces.
constexpr size_t kStep = 1u << 30;

uint32_t isalCrc32(uint32_t crc, const void* data, size_t size) noexcept {
  const uint32_t result = crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
  clearUpperVectors();
  return result;
}

struct IsalInflater : Inflater {
  inflate_state state;
};

const CodecTable& table() noexcept;

Inflater* isalCreate() noexcept {
  auto* s = new (std::nothrow) IsalInflater();
  if (s == nullptr) return nullptr;
  s->codec = &table();
  isal_inflate_init(&s->state);  // a raw stream: no wrapper, no checksum of its own
  return s;
}

void isalDestroy(Inflater* inflater) noexcept { delete static_cast<IsalInflater*>(inflater); }

void isalReset(Inflater* inflater) noexcept { isal_inflate_reset(&static_cast<IsalInflater*>(inflater)->state); }

InflateStatus isalRun(Inflater* inflater, const uint8_t*& in, size_t& inSize, uint8_t*& out,
                      size_t& outSize) noexcept {
  inflate_state& st = static_cast<IsalInflater*>(inflater)->state;
  if (st.block_state == ISAL_BLOCK_FINISH) return InflateStatus::End;
  uint32_t inStep = static_cast<uint32_t>(inSize < kStep ? inSize : kStep);
  uint32_t outStep = static_cast<uint32_t>(outSize < kStep ? outSize : kStep);
  st.next_in = const_cast<uint8_t*>(in);
  st.avail_in = inStep;
  st.next_out = out;
  st.avail_out = outStep;
  int rc = isal_inflate(&st);
  clearUpperVectors();
  size_t used = inStep - st.avail_in;
  size_t made = outStep - st.avail_out;
  in += used;
  inSize -= used;
  out += made;
  outSize -= made;
  if (rc < 0 || rc == ISAL_NEED_DICT) return InflateStatus::Error;
  if (st.block_state == ISAL_BLOCK_FINISH) return InflateStatus::End;
  return InflateStatus::Progress;
}

constexpr CodecTable kIsal{Codec::Isal, isalCrc32, isalCreate, isalDestroy, isalReset, isalRun};
const CodecTable& table() noexcept { return kIsal; }

}  // namespace

const CodecTable* isalCodec() noexcept { return &kIsal; }

}  // namespace ks::zip::detail
