/*
 * Forwards CRC-32 and inflate calls through a table of functions. One atomic pointer, shared by
 * the whole process, selects the table for checksums and new inflaters, while an existing inflater
 * goes through the table it carries, so useCodec can switch between calls without disturbing
 * streams already begun.
 */
#include <atomic>

#include "codec_table.h"

namespace ks::zip::detail {

namespace {

// The table new inflaters and crc32Update use: the build's, unless a test
// has asked for the other one (useCodec).
std::atomic<const CodecTable*>& activeTable() noexcept {
  // Set once, on first use: ISA-L's table when the build has it, otherwise zlib's.
  static std::atomic<const CodecTable*> table{isalCodec() != nullptr ? isalCodec() : &zlibCodec()};
  return table;
}

const CodecTable& active() noexcept { return *activeTable().load(std::memory_order_acquire); }

}  // namespace

uint32_t crc32Update(uint32_t crc, const void* data, size_t size) noexcept {
  return active().crc32Update(crc, data, size);
}

Inflater* inflaterCreate() noexcept { return active().create(); }

void inflaterDestroy(Inflater* inflater) noexcept {
  // Destroying null does nothing; reset and run need a live inflater.
  if (inflater != nullptr) inflater->codec->destroy(inflater);
}

void inflaterReset(Inflater* inflater) noexcept { inflater->codec->reset(inflater); }

InflateStatus inflaterRun(Inflater* inflater, const uint8_t*& in, size_t& inSize, uint8_t*& out,
                          size_t& outSize) noexcept {
  return inflater->codec->run(inflater, in, inSize, out, outSize);
}

Codec activeCodec() noexcept { return active().kind; }

bool isalBuiltIn() noexcept { return isalCodec() != nullptr; }

bool useCodec(Codec codec) noexcept {
  const CodecTable* table = codec == Codec::Zlib ? &zlibCodec() : isalCodec();
  if (table == nullptr) return false;
  activeTable().store(table, std::memory_order_release);
  return true;
}

}  // namespace ks::zip::detail
