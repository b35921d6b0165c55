// The status codes an effect writes itself, apart from the code that writes
// them (the plumbing, on the host thread), so that preparations on the pixel
// side can name a refusal without reaching the host.
#pragma once

#include <cstdint>

#include "ks/effect_status.h"
#include "ks/rawbitmap_abi.h"

namespace ks::effects {

// The effects' own values of the status word (ks/effect_status.h); every
// other value is the engine's.
enum class Refusal : int32_t {
  none = 0,
#define KS_REFUSAL_(value, identifier, meaning) identifier = (value),
  KS_EFFECT_REFUSALS(KS_REFUSAL_)
#undef KS_REFUSAL_
};

// 6 unless the sample depth is 8 or 16.
inline Refusal depthCheck(const RawBitmapData& data) noexcept {
  return data.bitsPerChannel == 8 || data.bitsPerChannel == 16 ? Refusal::none
                                                               : Refusal::depthRefused;
}

}  // namespace ks::effects
