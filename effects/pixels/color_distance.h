// Colour distances of the colour-matching effects. Each takes the pixel's red,
// green and blue, then the colour's, and returns a whole distance.
//
// The 8-bit forms read the low 8 bits of each argument and take the root in
// single precision; the 16-bit forms read the low 16 bits and stay in double.
// Both truncate toward zero, so a threshold compares exactly at its boundary.
#pragma once

#include <cstdint>

namespace ks::effects {

using ColorDistance = uint32_t (*)(uint32_t pixelRed, uint32_t pixelGreen, uint32_t pixelBlue,
                                   uint32_t colorRed, uint32_t colorGreen, uint32_t colorBlue);

uint32_t euclidean8(uint32_t pr, uint32_t pg, uint32_t pb, uint32_t cr, uint32_t cg,
                    uint32_t cb) noexcept;
uint32_t euclidean16(uint32_t pr, uint32_t pg, uint32_t pb, uint32_t cr, uint32_t cg,
                     uint32_t cb) noexcept;
uint32_t euclideanWeighted8(uint32_t pr, uint32_t pg, uint32_t pb, uint32_t cr, uint32_t cg,
                            uint32_t cb) noexcept;
uint32_t euclideanWeighted16(uint32_t pr, uint32_t pg, uint32_t pb, uint32_t cr, uint32_t cg,
                             uint32_t cb) noexcept;

// The same distances from the weighted sum of squared differences, so a row
// can form the sum itself and compare it with a precomputed bound.
uint32_t distanceFromSum8(uint32_t sum) noexcept;
uint32_t distanceFromSum16(uint64_t sum) noexcept;

// The largest weighted sum whose distance is at most `threshold`. Since the
// distance never falls as the sum grows, "distance <= threshold" is exactly
// "sum <= bound".
uint32_t sumBound8(uint32_t threshold) noexcept;
uint64_t sumBound16(uint32_t threshold) noexcept;

// Weights of the squared red, green and blue differences for a distance
// routine; false for a routine this library does not know.
struct DistanceWeights {
  uint32_t red, green, blue;
};
bool weightsOf(ColorDistance d, DistanceWeights* out) noexcept;

}  // namespace ks::effects
