// Host functions as a plugin sees them, looked up through the resolver.
#pragma once

#include "ks/standin/host.h"

namespace ks::standin::test {

#define KS_FN(name) (reinterpret_cast<KSFn_##name>(::ks::standin::Host::current().resolver()(#name)))

}  // namespace ks::standin::test
