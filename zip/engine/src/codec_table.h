// What each codec provides to codec.cpp, which dispatches to the chosen one.
#pragma once

#include "codec.h"

namespace ks::zip::detail {

struct CodecTable;

// Every codec's inflater starts with this, so any inflater finds its own codec.
struct Inflater {
  const CodecTable* codec;
};

struct CodecTable {
  Codec kind;
  uint32_t (*crc32Update)(uint32_t crc, const void* data, size_t size) noexcept;
  Inflater* (*create)() noexcept;
  void (*destroy)(Inflater* inflater) noexcept;
  void (*reset)(Inflater* inflater) noexcept;
  InflateStatus (*run)(Inflater* inflater, const uint8_t*& in, size_t& inSize, uint8_t*& out,
                       size_t& outSize) noexcept;
};

const CodecTable& zlibCodec() noexcept;
// nullptr in a build without ISA-L.
const CodecTable* isalCodec() noexcept;

}  // namespace ks::zip::detail
