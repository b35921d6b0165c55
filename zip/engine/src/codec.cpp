#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "codec_table.h"

namespace ks::zip::detail {

#ifndef KS_ENGINE_ISAL
const CodecTable* isalCodec() noexcept { return nullptr; }
#endif

namespace {

std::atomic<const CodecTable*> gActive{nullptr};
std::once_flag gChosen;

const CodecTable& active() noexcept {
  std::call_once(gChosen, [] {
    const char* wanted = std::getenv("KS_ZIP_CODEC");
    const CodecTable* isal = wanted != nullptr && std::strcmp(wanted, "zlib") == 0 ? nullptr : isalCodec();
    gActive.store(isal != nullptr ? isal : &zlibCodec(), std::memory_order_release);
  });
  return *gActive.load(std::memory_order_acquire);
}

}  // namespace

uint32_t crc32Update(uint32_t crc, const void* data, size_t size) noexcept {
  return active().crc32Update(crc, data, size);
}

Inflater* inflaterCreate() noexcept { return active().create(); }

void inflaterDestroy(Inflater* inflater) noexcept {
  if (inflater != nullptr) inflater->codec->destroy(inflater);
}

void inflaterReset(Inflater* inflater) noexcept { inflater->codec->reset(inflater); }

InflateStatus inflaterRun(Inflater* inflater, const uint8_t*& in, size_t& inSize, uint8_t*& out,
                          size_t& outSize) noexcept {
  return inflater->codec->run(inflater, in, inSize, out, outSize);
}

Codec activeCodec() noexcept { return active().kind; }

bool isalLoaded() noexcept { return isalCodec() != nullptr; }

bool useCodec(Codec codec) noexcept {
  const CodecTable* table = codec == Codec::Zlib ? &zlibCodec() : isalCodec();
  if (table == nullptr) return false;
  active();
  gActive.store(table, std::memory_order_release);
  return true;
}

}  // namespace ks::zip::detail
