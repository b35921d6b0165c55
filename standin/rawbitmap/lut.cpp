/*
 * Passes rows of pixels through per-channel lookup tables, optionally blending each result with
 * its source by a mask. planLut must succeed first: it turns a bitmap layout and a job's tables
 * into a LutPlan, which the row functions then only read. mapRow picks the narrowest loop that
 * fits the plan, while mapRowMasked uses one general loop per sample width. The loops read a whole
 * pixel, or a small group of them, before they write it back, which is what lets source and
 * destination be the same row.
 */
#include "lut.h"

#include <array>
#include <bit>
#include <cstring>

#include "ks/cpu.h"

namespace ks::rawbitmap {
namespace {

// Stands in for the missing table of a kept byte, so the byte loops can look up every slot without
// a branch: entry 200 holds 200.
constexpr std::array<uint8_t, 256> kIdentity8 = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  return t;
}();

// Shift that brings byte k of a pixel, counted in memory order, to the low end of a uint32_t
// loaded with memcpy. Byte 1 sits at bit 8 on a little-endian machine and at bit 16 on a
// big-endian one.
constexpr int byteShift(int k) noexcept {
  return std::endian::native == std::endian::little ? 8 * k : 8 * (3 - k);
}

// --- 8-bit, no mask ---

void mapGrey8(const uint8_t* t, const uint8_t* s, uint8_t* d, int32_t width) noexcept {
  // Four lookups finish before the first store, so an in-place row never reads a byte it has
  // already mapped. The second loop takes the last 0 to 3 pixels.
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const uint8_t a = t[s[x]], b = t[s[x + 1]], c = t[s[x + 2]], e = t[s[x + 3]];
    d[x] = a;
    d[x + 1] = b;
    d[x + 2] = c;
    d[x + 3] = e;
  }
  for (; x < width; ++x) d[x] = t[s[x]];
}

template <int Kept>
[[gnu::always_inline]] inline void mapWord8(const LutPlan& plan, const uint8_t* s, uint8_t* d,
                                            int32_t width) noexcept {
  // Locals, so that stores through the byte pointers cannot alias them.
  const uint32_t* w0 = plan.word[0];
  const uint32_t* w1 = plan.word[1];
  const uint32_t* w2 = plan.word[2];
  const uint32_t* w3 = plan.word[3];
  // On a little-endian machine with byte 3 kept, the mask is 0xFF000000. With inverting tables the
  // bytes 10, 20, 30, 255 load as 0xFF1E140A; the lookups give 0xF5, 0xEB00 and 0xE10000, and
  // OR-ing them in yields 0xFFE1EBF5.
  constexpr uint32_t keep = 0xFFu << byteShift(Kept);
  auto one = [&](uint32_t p) {
    uint32_t o = p & keep;
    if (Kept != 0) o |= w0[(p >> byteShift(0)) & 0xFF];
    if (Kept != 1) o |= w1[(p >> byteShift(1)) & 0xFF];
    if (Kept != 2) o |= w2[(p >> byteShift(2)) & 0xFF];
    if (Kept != 3) o |= w3[(p >> byteShift(3)) & 0xFF];
    return o;
  };
  int32_t x = 0;
  for (; x + 2 <= width; x += 2) {
    uint32_t p[2];
    // memcpy, because nothing promises that a row starts on a 4-byte boundary.
    std::memcpy(p, s + 4 * x, 8);
    const uint32_t o[2] = {one(p[0]), one(p[1])};
    std::memcpy(d + 4 * x, o, 8);
  }
  for (; x < width; ++x) {
    uint32_t p;
    std::memcpy(&p, s + 4 * x, 4);
    const uint32_t o = one(p);
    std::memcpy(d + 4 * x, &o, 4);
  }
}

const uint8_t* table8(const LutPlan& plan, int k) noexcept {
  return plan.table[k] ? static_cast<const uint8_t*>(plan.table[k]) : kIdentity8.data();
}

// Four-byte pixels are the common case and AVX2 machines run them a fifth
// faster. The build is chosen by hand, once: ifunc (target_clones) exists
// neither in Windows DLLs nor, usefully, under ThreadSanitizer, whose
// runtime is not up yet when ifunc resolvers run.
using MapWordsFn = void (*)(const LutPlan&, const uint8_t*, uint8_t*, int32_t) noexcept;

// One body for both builds below. It turns the run-time keptByte into a template argument, so the
// kept-slot tests in mapWord8 are settled at compile time. It expects keptByte in 0 .. 3; anything
// else would run as 3.
#define KS_MAP_WORDS8_BODY                                \
  switch (plan.keptByte) {                                \
    case 0: return mapWord8<0>(plan, s, d, width);        \
    case 1: return mapWord8<1>(plan, s, d, width);        \
    case 2: return mapWord8<2>(plan, s, d, width);        \
    default: return mapWord8<3>(plan, s, d, width);       \
  }

void mapWords8Portable(const LutPlan& plan, const uint8_t* s, uint8_t* d, int32_t width) noexcept {
  KS_MAP_WORDS8_BODY
}

#if defined(__x86_64__) || defined(__i386__)
// mapWord8 is always_inline so that its loop is compiled inside this function, under the AVX2
// target. As an ordinary call it would keep the baseline instruction set.
__attribute__((target("avx2"))) void mapWords8Avx2(const LutPlan& plan, const uint8_t* s,
                                                   uint8_t* d, int32_t width) noexcept {
  KS_MAP_WORDS8_BODY
}

MapWordsFn bestMapWords8() noexcept {
  return ks::cpu::hasAvx2() ? &mapWords8Avx2 : &mapWords8Portable;
}
#else
MapWordsFn bestMapWords8() noexcept { return &mapWords8Portable; }
#endif
#undef KS_MAP_WORDS8_BODY

void mapWords8(const LutPlan& plan, const uint8_t* s, uint8_t* d, int32_t width) noexcept {
  // The processor is asked on the first call only; the language runs this initialisation once even
  // when several threads arrive together.
  static const MapWordsFn best = bestMapWords8();
  best(plan, s, d, width);
}

// Two or three bytes a pixel (grey + alpha, RGB, BGR), kept bytes through
// the identity table. The tables sit in locals: stores through the byte
// pointers may alias anything in memory, but not a local.
template <int B>
void mapBytes(const LutPlan& plan, const uint8_t* s, uint8_t* d, int32_t width) noexcept {
  static_assert(B == 2 || B == 3);
  const uint8_t* t0 = table8(plan, 0);
  const uint8_t* t1 = table8(plan, 1);
  // Two-byte pixels have no third slot, so t2 stays null and is never read.
  const uint8_t* t2 = B == 3 ? table8(plan, 2) : nullptr;
  for (int32_t x = 0; x < width; ++x, s += B, d += B) {
    const uint8_t a = t0[s[0]], b = t1[s[1]];
    uint8_t c = 0;
    if constexpr (B == 3) c = t2[s[2]];
    d[0] = a;
    d[1] = b;
    if constexpr (B == 3) d[2] = c;
  }
}

void mapAnyBytes(const LutPlan& plan, const uint8_t* s, uint8_t* d, int32_t width) noexcept {
  // Takes what the fixed-size loops do not: five-byte CMYKA8, or four-byte pixels without exactly
  // one kept slot. planLut has limited n to kMaxSlots, which bounds both local arrays.
  const uint8_t* t[kMaxSlots];
  const int n = plan.bytesPerPixel;
  for (int k = 0; k < n; ++k) t[k] = table8(plan, k);
  for (int32_t x = 0; x < width; ++x, s += n, d += n) {
    uint8_t o[kMaxSlots];
    for (int k = 0; k < n; ++k) o[k] = t[k][s[k]];
    std::memcpy(d, o, static_cast<size_t>(n));
  }
}

// --- 16-bit, no mask ---

template <int S>
void mapWide(const LutPlan& plan, const uint8_t* s, uint8_t* d, int32_t width,
             int32_t slots) noexcept {
  const uint16_t* t[kMaxSlots];
  // A non-zero S fixes the slot count at compile time, letting the inner loops unroll; S = 0 falls
  // back to the count passed in.
  const int n = S ? S : slots;
  for (int k = 0; k < n; ++k) t[k] = static_cast<const uint16_t*>(plan.table[k]);
  const int32_t step = plan.bytesPerPixel;
  for (int32_t x = 0; x < width; ++x, s += step, d += step) {
    uint16_t v[kMaxSlots];
    std::memcpy(v, s, 2 * n);
    for (int k = 0; k < n; ++k)
      if (t[k]) v[k] = t[k][v[k]];
    std::memcpy(d, v, 2 * n);
  }
}

// Four 16-bit slots, one of them kept: the pixel as one 64-bit word.
template <int Kept>
void mapWord16(const LutPlan& plan, const uint8_t* s, uint8_t* d, int32_t width) noexcept {
  // The kept slot's table is null here, but the constant Kept comparison below picks the source
  // value before that table is touched. The other three must be set, which keptByte >= 0
  // guarantees.
  const uint16_t* t0 = static_cast<const uint16_t*>(plan.table[0]);
  const uint16_t* t1 = static_cast<const uint16_t*>(plan.table[1]);
  const uint16_t* t2 = static_cast<const uint16_t*>(plan.table[2]);
  const uint16_t* t3 = static_cast<const uint16_t*>(plan.table[3]);
  for (int32_t x = 0; x < width; ++x, s += 8, d += 8) {
    uint16_t v[4];
    std::memcpy(v, s, 8);
    const uint16_t o[4] = {Kept == 0 ? v[0] : t0[v[0]], Kept == 1 ? v[1] : t1[v[1]],
                           Kept == 2 ? v[2] : t2[v[2]], Kept == 3 ? v[3] : t3[v[3]]};
    std::memcpy(d, o, 8);
  }
}

// Three 16-bit slots, all mapped (RGB and BGR).
void mapRgb16(const LutPlan& plan, const uint8_t* s, uint8_t* d, int32_t width) noexcept {
  // No null checks in the loop: mapRow comes here only after finding all three tables set.
  const uint16_t* t0 = static_cast<const uint16_t*>(plan.table[0]);
  const uint16_t* t1 = static_cast<const uint16_t*>(plan.table[1]);
  const uint16_t* t2 = static_cast<const uint16_t*>(plan.table[2]);
  for (int32_t x = 0; x < width; ++x, s += 6, d += 6) {
    uint16_t v[3];
    std::memcpy(v, s, 6);
    const uint16_t o[3] = {t0[v[0]], t1[v[1]], t2[v[2]]};
    std::memcpy(d, o, 6);
  }
}

// --- with a mask ---

template <class T, uint32_t Max, int Shift>
void mapMasked(const LutPlan& plan, const uint8_t* s, uint8_t* d, int32_t width,
               const uint16_t* m) noexcept {
  const T* t[kMaxSlots];
  const int n = plan.slots;
  for (int k = 0; k < n; ++k) t[k] = static_cast<const T*>(plan.table[k]);
  const int32_t step = plan.bytesPerPixel;
  for (int32_t x = 0; x < width; ++x, s += step, d += step) {
    T v[kMaxSlots];
    std::memcpy(v, s, sizeof(T) * n);
    const uint32_t mv = m[x];
    // A full mask value leaves the pixel as it is. The ends need their own cases because the blend
    // shifts instead of dividing by Max: a sample of 200 at mask 255 would come out as 200 * 255
    // >> 8 = 199.
    if (mv != Max) {
      for (int k = 0; k < n; ++k) {
        if (!t[k]) continue;
        const uint32_t mapped = t[k][v[k]];
        // Source 200, mapped 100 and mask 128 give (25600 + 12700) >> 8 = 149. At 16 bits the sum
        // is at most 65535 * 65535, which still fits uint32_t.
        v[k] = static_cast<T>(mv == 0 ? mapped : (v[k] * mv + mapped * (Max - mv)) >> Shift);
      }
    }
    std::memcpy(d, v, sizeof(T) * n);
  }
}

}  // namespace

bool planLut(LutPlan* plan, const RawBitmapData& layout, const LutJob& job, bool wide) noexcept {
  const int sampleBytes = wide ? 2 : 1;
  plan->bytesPerPixel = layout.bytesPerPixel;
  plan->slots = layout.bytesPerPixel / sampleBytes;
  plan->wide = wide;
  // Every kernel sizes its local arrays by kMaxSlots, so a larger pixel has to be turned away
  // here.
  if (plan->slots <= 0 || plan->slots > kMaxSlots) return false;
  for (const void*& t : plan->table) t = nullptr;
  auto use = [&](uint8_t offset, const void* table) {
    // Offsets are in bytes, tables are stored by slot: green at byte 2 of RGBA16 becomes slot 1.
    // An offset that splits a sample or lies past the pixel fails the plan.
    if (!table || offset % sampleBytes != 0 || offset / sampleBytes >= plan->slots) return false;
    plan->table[offset / sampleBytes] = table;
    return true;
  };
  // A grey image maps its one grey slot; its green and blue offsets name it too.
  const bool grey = layout.channelCount < 3;
  if (!use(layout.redOffset, job.redTable)) return false;
  if (!grey && !(use(layout.greenOffset, job.greenTable) && use(layout.blueOffset, job.blueTable)))
    return false;
  plan->keptByte = -1;
  if (wide && plan->slots == 4) {
    // RGBA16 leaves only slot 3 without a table, so keptByte becomes 3. With no kept slot or
    // several, it returns to -1 and mapRow takes the general loop.
    int kept = 0;
    for (int k = 0; k < 4; ++k)
      if (!plan->table[k]) {
        ++kept;
        plan->keptByte = k;
      }
    if (kept != 1) plan->keptByte = -1;
  }
  if (!wide && plan->bytesPerPixel == 4) {
    int kept = 0;
    for (int k = 0; k < 4; ++k) {
      if (!plan->table[k]) {
        ++kept;
        plan->keptByte = k;
      }
    }
    if (kept != 1) plan->keptByte = -1;
    // Each entry is shifted to its byte's place in advance, so mapWord8 only has to OR them
    // together. This runs only when exactly one byte is kept; otherwise word stays unset and must
    // not be read.
    for (int k = 0; plan->keptByte >= 0 && k < 4; ++k) {
      const auto* t = static_cast<const uint8_t*>(plan->table[k]);
      for (int v = 0; v < 256; ++v) plan->word[k][v] = t ? uint32_t{t[v]} << byteShift(k) : 0;
    }
  }
  return true;
}

void mapRow(const LutPlan& plan, const uint8_t* src, uint8_t* dst, int32_t width) noexcept {
  // The sample width has to be tested first: keptByte is set for both widths, but the word tables
  // are filled for 8-bit plans alone.
  if (plan.wide) {
    if (plan.slots == 4 && plan.keptByte >= 0) {
      switch (plan.keptByte) {
        case 0: return mapWord16<0>(plan, src, dst, width);
        case 1: return mapWord16<1>(plan, src, dst, width);
        case 2: return mapWord16<2>(plan, src, dst, width);
        default: return mapWord16<3>(plan, src, dst, width);
      }
    }
    if (plan.slots == 3 && plan.table[0] && plan.table[1] && plan.table[2])
      return mapRgb16(plan, src, dst, width);
    switch (plan.slots) {
      case 1: return mapWide<1>(plan, src, dst, width, 1);
      case 2: return mapWide<2>(plan, src, dst, width, 2);
      case 3: return mapWide<3>(plan, src, dst, width, 3);
      case 4: return mapWide<4>(plan, src, dst, width, 4);
      default: return mapWide<0>(plan, src, dst, width, plan.slots);
    }
  }
  if (plan.keptByte >= 0) return mapWords8(plan, src, dst, width);
  switch (plan.bytesPerPixel) {
    case 1:
      // planLut fails without a table for the red offset, and a one-byte pixel has only slot 0, so
      // this table is set.
      return mapGrey8(static_cast<const uint8_t*>(plan.table[0]), src, dst, width);
    case 2: return mapBytes<2>(plan, src, dst, width);
    case 3: return mapBytes<3>(plan, src, dst, width);
    default: return mapAnyBytes(plan, src, dst, width);
  }
}

void mapRowMasked(const LutPlan& plan, const uint8_t* src, uint8_t* dst, int32_t width,
                  const uint16_t* maskValues) noexcept {
  // The template arguments are the largest mask value and the matching shift. Mask values come as
  // uint16_t even for 8-bit plans, and must not exceed that maximum, or Max - mv would wrap
  // around.
  if (plan.wide)
    mapMasked<uint16_t, 65535, 16>(plan, src, dst, width, maskValues);
  else
    mapMasked<uint8_t, 255, 8>(plan, src, dst, width, maskValues);
}

}  // namespace ks::rawbitmap
