/*
 * Computes whole-number colour distances and the inverse, the largest squared sum that stays
 * within a threshold. The distance functions form a sum of squared channel differences and pass it
 * to distanceFromSum8 or distanceFromSum16. The bound searches call those same two functions, so
 * comparing a sum with its bound agrees with comparing the distance with the threshold, rounding
 * included.
 */
#include "color_distance.h"

#include <cmath>

namespace ks::effects {
namespace {

inline int32_t diff8(uint32_t a, uint32_t b) noexcept {
  return static_cast<int32_t>(a & 0xFFu) - static_cast<int32_t>(b & 0xFFu);
}
// 64-bit because one squared difference can reach 65535^2 = 4294836225, too large for int32_t.
inline int64_t diff16(uint32_t a, uint32_t b) noexcept {
  return static_cast<int64_t>(a & 0xFFFFu) - static_cast<int64_t>(b & 0xFFFFu);
}

// Largest sums the weights can reach: 9 * 255^2 and 9 * 65535^2.
constexpr uint32_t kSumLimit8 = 9u * 255u * 255u;
constexpr uint64_t kSumLimit16 = 9ull * 65535ull * 65535ull;

}  // namespace

uint32_t distanceFromSum8(uint32_t sum) noexcept {
  // Sums up to kSumLimit8 (585225) are below 2^24, so the conversion to float is exact.
  const float root = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(sum))));
  return static_cast<uint32_t>(root);
}

uint32_t distanceFromSum16(uint64_t sum) noexcept {
  return static_cast<uint32_t>(std::sqrt(static_cast<double>(sum)));
}

uint32_t euclidean8(uint32_t pr, uint32_t pg, uint32_t pb, uint32_t cr, uint32_t cg,
                    uint32_t cb) noexcept {
  const int32_t r = diff8(pr, cr), g = diff8(pg, cg), b = diff8(pb, cb);
  return distanceFromSum8(static_cast<uint32_t>(r * r + g * g + b * b));
}

uint32_t euclideanWeighted8(uint32_t pr, uint32_t pg, uint32_t pb, uint32_t cr, uint32_t cg,
                            uint32_t cb) noexcept {
  const int32_t r = diff8(pr, cr), g = diff8(pg, cg), b = diff8(pb, cb);
  // Differences 10, 5 and 2 give 200 + 100 + 12 = 312, whose root 17.66 becomes 17.
  return distanceFromSum8(static_cast<uint32_t>(2 * r * r + 4 * g * g + 3 * b * b));
}

uint32_t euclidean16(uint32_t pr, uint32_t pg, uint32_t pb, uint32_t cr, uint32_t cg,
                     uint32_t cb) noexcept {
  const int64_t r = diff16(pr, cr), g = diff16(pg, cg), b = diff16(pb, cb);
  return distanceFromSum16(static_cast<uint64_t>(r * r + g * g + b * b));
}

uint32_t euclideanWeighted16(uint32_t pr, uint32_t pg, uint32_t pb, uint32_t cr, uint32_t cg,
                             uint32_t cb) noexcept {
  const int64_t r = diff16(pr, cr), g = diff16(pg, cg), b = diff16(pb, cb);
  return distanceFromSum16(static_cast<uint64_t>(2 * r * r + 4 * g * g + 3 * b * b));
}

uint32_t sumBound8(uint32_t threshold) noexcept {
  // The search needs a distance above the threshold at its upper end. From 765 up there is none,
  // and searching would return one less than the limit.
  if (distanceFromSum8(kSumLimit8) <= threshold) return kSumLimit8;
  uint32_t lo = 0, hi = kSumLimit8;  // distance(lo) <= threshold < distance(hi)
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    (distanceFromSum8(mid) <= threshold ? lo : hi) = mid;
  }
  // For threshold 10 this is 120, as 121 already has distance 11.
  return lo;
}

uint64_t sumBound16(uint32_t threshold) noexcept {
  if (distanceFromSum16(kSumLimit16) <= threshold) return kSumLimit16;
  uint64_t lo = 0, hi = kSumLimit16;
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    (distanceFromSum16(mid) <= threshold ? lo : hi) = mid;
  }
  return lo;
}

// Routines are recognised by address; for an unknown one `out` is left untouched.
bool weightsOf(ColorDistance d, DistanceWeights* out) noexcept {
  if (d == &euclidean8 || d == &euclidean16) {
    *out = {1, 1, 1};
    return true;
  }
  if (d == &euclideanWeighted8 || d == &euclideanWeighted16) {
    *out = {2, 4, 3};
    return true;
  }
  return false;
}

}  // namespace ks::effects
