// Colour distances of the colour-matching effects. Each takes the pixel's red,
// green and blue, then the colour's, and returns a whole distance.
//
// The 8-bit forms read the low 8 bits of each argument and take the root in
// single precision; the 16-bit forms read the low 16 bits and stay in double.
// Both truncate toward zero, so a threshold compares exactly at its boundary.
#pragma once

#include <cmath>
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

// Distance in pixels from a circle's centre to the pixel at column x, row y:
// the sum of the two squared offsets, exact, rounded once to single
// precision, its root taken in double and rounded to single. No centre and
// pixel can overflow it: each offset's magnitude stays below 2^32, so each
// square fits 64 bits and the sum 65 (the carry kept apart). A sum below 2^63
// converts as it is, through the processor's signed conversion; a larger one
// is divided by four first, its two dropped bits kept as one sticky bit, which
// rounds to single precision exactly as the whole sum would.
inline float circleDistance(int32_t centreX, int32_t centreY, int32_t x, int32_t y) noexcept {
  // An offset's square, exact, from its two's complement: (2^64 - a)^2 and
  // a^2 are the same modulo 2^64.
  auto square = [](int64_t d) {
    return static_cast<uint64_t>(d) * static_cast<uint64_t>(d);
  };
  const uint64_t sx = square(static_cast<int64_t>(centreX) - x);
  const uint64_t sum = sx + square(static_cast<int64_t>(centreY) - y);
  float total;
  if (sum < sx || (sum >> 63) != 0) [[unlikely]] {
    const uint64_t carry = sum < sx ? 1 : 0;
    const uint64_t quarter = (carry << 62) | (sum >> 2) | ((sum & 3) != 0 ? 1 : 0);
    total = static_cast<float>(static_cast<int64_t>(quarter)) * 4.0f;
  } else {
    total = static_cast<float>(static_cast<int64_t>(sum));
  }
  return static_cast<float>(std::sqrt(static_cast<double>(total)));
}

// Weights of the squared red, green and blue differences for a distance
// routine; false for a routine this library does not know.
struct DistanceWeights {
  uint32_t red, green, blue;
};
bool weightsOf(ColorDistance d, DistanceWeights* out) noexcept;

}  // namespace ks::effects
