// The one table of effect status codes the tools explain: the effects' own
// refusals and the base plugin's documented engine codes.
#pragma once

#include <cstdint>

namespace ks::tools {

// X(value, meaning)
#define KS_EFFECT_STATUS_CODES(X)                                        \
  X(0, "success")                                                        \
  X(4, "nil source or invalid argument")                                 \
  X(5, "image format refused")                                           \
  X(6, "sample depth neither 8 nor 16")                                  \
  X(16, "out of memory in the effect")                                   \
  X(20, "engine: nil or invalid source, job, worker or table")           \
  X(21, "engine: the source's sample depth is refused by this effect")   \
  X(22, "engine: the mask is missing, invalid or not the source's size") \
  X(23, "engine: the table width does not match the source's depth")     \
  X(24, "engine: the new bitmap could not be created")                   \
  X(25, "engine: out of memory")                                         \
  X(26, "engine: cancelled")

constexpr const char* statusMeaning(int32_t code) noexcept {
  switch (code) {
#define KS_EFFECT_STATUS_CASE_(value, meaning) \
  case (value):                                \
    return meaning;
    KS_EFFECT_STATUS_CODES(KS_EFFECT_STATUS_CASE_)
#undef KS_EFFECT_STATUS_CASE_
  }
  return "unknown status";
}

}  // namespace ks::tools
