// A kernel effect's row workers: one without and one with a mask for each
// sample depth, picked by the call rather than by each caller.
#pragma once

#include "ks/rawbitmap_abi.h"

namespace ks::effects {

struct KernelRows {
  RowWorker plain8, masked8;
  RowWorker plain16, masked16;

  constexpr RowWorker pick(bool masked, bool wide) const noexcept {
    return wide ? (masked ? masked16 : plain16) : (masked ? masked8 : plain8);
  }
};

}  // namespace ks::effects
