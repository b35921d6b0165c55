// The status codes an effect writes itself, apart from the code that writes
// them (the plumbing, on the host thread), so that preparations on the pixel
// side can name a refusal without reaching the host.
#pragma once

#include <cstdint>

#include "ks/rawbitmap_abi.h"

namespace ks::effects {

// Every other value of the status word is the engine's.
enum class Refusal : int32_t {
  none = 0,
  invalidArgument = 4,  // nil source or an argument the effect cannot use
  formatRefused = 5,    // the source's imageFormat
  depthRefused = 6,     // bitsPerChannel neither 8 nor 16
  outOfMemory = 16,     // a table or a record for the engine could not be allocated
                        // (16 as the ZIP library's out-of-memory code)
};

// 6 unless the sample depth is 8 or 16.
inline Refusal depthCheck(const RawBitmapData& data) noexcept {
  return data.bitsPerChannel == 8 || data.bitsPerChannel == 16 ? Refusal::none
                                                               : Refusal::depthRefused;
}

}  // namespace ks::effects
