// The eight effect classes, in registration order. Each class's definition
// record lives beside its implementation.
#pragma once

#include "ks/plugin_abi.h"

namespace ks::effects {

extern KSClassDefinition mapEffectClass;
extern KSClassDefinition equalizeEffectClass;
extern KSClassDefinition contrastStretchEffectClass;
extern KSClassDefinition gainEffectClass;
extern KSClassDefinition exposureEffectClass;
extern KSClassDefinition replaceColorEffectClass;
extern KSClassDefinition rankOrderEffectClass;
extern KSClassDefinition selectiveColorEffectClass;

// What REALPluginMain does: keeps the resolver, passes the version gate and
// registers the eight classes.
void pluginMain(KSResolver resolver) noexcept;

}  // namespace ks::effects
