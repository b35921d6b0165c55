// The routines that come in more than one build (the row routines of the
// kernel effects and the 16-bit tone curves), in one table filled once per
// build at first use. Callers take an entry from pixelRoutines(); which
// build it holds is decided here and nowhere else.
#pragma once

#include <cstdint>

namespace ks::effects {

// Each file casts its own plan or sample type back; the table only carries
// the addresses.
using RankSpan = void (*)(const void* up, const void* mid, const void* down, void* out,
                          int32_t begin, int32_t end, int32_t step,
                          const void* alphaMask) noexcept;
using RankSpan2 = void (*)(const void* up, const void* down, void* out, int32_t begin,
                           int32_t end, int32_t step, const void* alphaMask) noexcept;
using ReplaceSpan = void (*)(const void* plan, const void* src, void* dst,
                             int32_t width) noexcept;
using SelectiveSpan = void (*)(const void* plan, const uint8_t* src, uint8_t* dst, int32_t width,
                               int32_t srcStep, int32_t dstStep, int32_t y) noexcept;

struct PixelRoutines {
  RankSpan rankRows3[2][3];  // [16-bit][min, max, median]: interior rows
  RankSpan2 rankRows2[2][3];  // the same for the first and last rows
  ReplaceSpan replaceRows[2][4];  // [16-bit][channels - 1]
  SelectiveSpan selectiveRows[2][3];  // [16-bit][grey, sepia, called background]
  void (*exposureTable16)(float exposure, uint16_t* out) noexcept;
  void (*gainTable16)(float gain, float bias, uint16_t* out) noexcept;
};

// The builds a processor can run: the portable one always, vector ones where
// the processor has them.
enum class Build { portable, avx2 };

// The best build this processor runs (portable on every processor but x86).
Build bestBuild() noexcept;

// The table for this processor, or the portable one while tests ask for it.
const PixelRoutines& pixelRoutines() noexcept;

// The table as filled for `build`, whether or not this processor runs it
// (filling only takes addresses): tests check that no entry is left empty.
PixelRoutines filledRoutines(Build build) noexcept;

// For tests: while on, every dispatched routine runs its portable build,
// which a processor with vector builds would otherwise never run.
void usePortableBuildsOnly(bool on) noexcept;

// Each file with dispatched routines fills its entries for one build.
void fillRankRoutines(PixelRoutines* table, Build build) noexcept;
void fillReplaceRoutines(PixelRoutines* table, Build build) noexcept;
void fillSelectiveRoutines(PixelRoutines* table, Build build) noexcept;
void fillCurveRoutines(PixelRoutines* table, Build build) noexcept;

}  // namespace ks::effects
