// RankOrderEffectRaw: minimum, maximum or median of each pixel's 3 x 3
// neighbourhood, per sample slot, the alpha slot left out of the ranking.
#pragma once

#include <cstdint>

#include "ks/plugin_abi.h"
#include "rank_order_job.h"

namespace ks::effects {

// Own instance data of RankOrderEffectRaw.
struct RankOrderData {
  int32_t rankOrderType;  // any value but MIN and MAX filters as MEDIAN
  KSObject mask;          // RawBitmapMask, held
};

#if defined(__i386__)
static_assert(sizeof(RankOrderData) == 8);
#endif

}  // namespace ks::effects
