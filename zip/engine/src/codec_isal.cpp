#include <cstring>
#include <new>

#include "codec_table.h"
#include "isal_load.h"

// libisal.so.2 kept its soname while inflate_state grew (older releases have
// no dict_length, hist_bits or wrapper_flag), so the soname does not promise
// the layout of the header built against. The engine touches only the fields
// at the head of the state (the input and output pointers and counts, unchanged
// since the first release) and block_state; each state has room to spare
// after it; and before a library is used, check() decodes a known stream with
// it in two steps, after init and after reset, looking at the output, at
// block_state and at the spare room. A library that fails is not used.

namespace ks::zip::detail {
namespace {

IsalApi gApi{};

// ISA-L counts the inflater's spans in uint32_t; larger spans are fed in pieces.
constexpr size_t kStep = 1u << 30;
constexpr size_t kSpare = 4096;
constexpr unsigned char kSpareFill = 0xA5;

uint32_t isalCrc32(uint32_t crc, const void* data, size_t size) noexcept {
  return gApi.crc32(crc, static_cast<const unsigned char*>(data), size);
}

struct IsalInflater : Inflater {
  inflate_state state;
  unsigned char spare[kSpare];
};

const CodecTable& table() noexcept;

Inflater* isalCreate() noexcept {
  auto* s = new (std::nothrow) IsalInflater();
  if (s == nullptr) return nullptr;
  s->codec = &table();
  gApi.inflateInit(&s->state);  // a raw stream: no wrapper, no checksum of its own
  return s;
}

void isalDestroy(Inflater* inflater) noexcept { delete static_cast<IsalInflater*>(inflater); }

void isalReset(Inflater* inflater) noexcept { gApi.inflateReset(&static_cast<IsalInflater*>(inflater)->state); }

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
  int rc = gApi.inflate(&st);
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

// "probe-probe-probe-0123456789probe-probe-probe-probe-probe-", raw DEFLATE
// with back-references, and its CRC-32.
constexpr uint8_t kProbe[] = {0x2b, 0x28, 0xca, 0x4f, 0x4a, 0xd5, 0x2d, 0x40, 0x22, 0x0d, 0x0c, 0x8d, 0x8c,
                              0x4d, 0x4c, 0xcd, 0xcc, 0x2d, 0x2c, 0x0b, 0x30, 0xe4, 0x90, 0x49, 0x00};
constexpr char kProbeText[] = "probe-probe-probe-0123456789probe-probe-probe-probe-probe-";
constexpr uint32_t kProbeCrc = 0x15c5a9cdu;

bool decodesProbe(IsalInflater& s) {
  constexpr size_t kTextSize = sizeof kProbeText - 1;
  uint8_t text[kTextSize + 8] = {};
  const uint8_t* in = kProbe;
  uint8_t* out = text;
  size_t outSize = sizeof text;
  size_t first = sizeof kProbe / 2;
  size_t rest = sizeof kProbe - first;
  if (isalRun(&s, in, first, out, outSize) != InflateStatus::Progress || first != 0) return false;
  if (isalRun(&s, in, rest, out, outSize) != InflateStatus::End || rest != 0) return false;
  return static_cast<size_t>(out - text) == kTextSize && std::memcmp(text, kProbeText, kTextSize) == 0;
}

bool check() noexcept {
  if (isalCrc32(0, kProbeText, sizeof kProbeText - 1) != kProbeCrc) return false;
  auto* s = static_cast<IsalInflater*>(isalCreate());
  if (s == nullptr) return false;
  std::memset(s->spare, kSpareFill, sizeof s->spare);
  bool ok = decodesProbe(*s);
  isalReset(s);
  ok = ok && decodesProbe(*s);
  for (unsigned char b : s->spare) ok = ok && b == kSpareFill;
  isalDestroy(s);
  return ok;
}

}  // namespace

const CodecTable* isalCodec() noexcept {
  static const bool loaded = loadIsal(gApi) && check();
  return loaded ? &kIsal : nullptr;
}

}  // namespace ks::zip::detail
