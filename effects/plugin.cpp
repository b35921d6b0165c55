// Start-up of the effects library: the version gate and the eight classes.
#include "classes.h"
#include "ks/host.h"
#include "plumbing.h"

namespace ks::effects {
namespace {

KSClassDefinition* const registrationOrder[] = {
    &mapEffectClass,        &equalizeEffectClass,     &contrastStretchEffectClass,
    &gainEffectClass,       &exposureEffectClass,     &replaceColorEffectClass,
    &rankOrderEffectClass,  &selectiveColorEffectClass,
};

}  // namespace

void pluginMain(KSResolver resolver) noexcept {
  host::setResolver(resolver);
  host::registerPluginVersion(KS_PLUGIN_STRUCTURE_VERSION);
  const double version = host::hostVersion();
  if (version < 2013.04 && version != 100) return;
  // The first lookups are not kept: the binding's table, emptied by
  // setResolver, fills on first use.
  host::objectType("RawBitmap");
  host::objectType("RawBitmapMask");
  for (KSClassDefinition* cls : registrationOrder) {
    cls->flags |= KS_FLAG_STANDARD;
    host::registerClass(cls);
  }
}

}  // namespace ks::effects
