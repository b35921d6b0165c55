// The meanings kseffects prints for an effect's status word, from the one
// list of its values (ks/effect_status.h).
#pragma once

#include <cstdint>

#include "ks/effect_status.h"

namespace ks::tools {

constexpr const char* statusMeaning(int32_t code) noexcept {
  switch (code) {
#define KS_EFFECT_STATUS_CASE_(value, identifier, meaning) \
  case (value):                                            \
    return meaning;
    KS_EFFECT_STATUS_CODES(KS_EFFECT_STATUS_CASE_)
#undef KS_EFFECT_STATUS_CASE_
  }
  return "unknown status";
}

}  // namespace ks::tools
