// Entry point of the effects library.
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
}  // namespace ks::effects

extern "C" __attribute__((visibility("default"))) void REALPluginMain(KSResolver resolver) {
  using namespace ks;
  host::setResolver(resolver);
  host::registerPluginVersion(KS_PLUGIN_STRUCTURE_VERSION);
  const double version = host::hostVersion();
  if (version < 2013.04 && version != 100) return;
  // The first lookups are not kept: the binding's table, emptied by
  // setResolver, fills on first use.
  host::objectType("RawBitmap");
  host::objectType("RawBitmapMask");
  for (KSClassDefinition* cls : effects::registrationOrder) {
    cls->flags |= KS_FLAG_STANDARD;
    host::registerClass(cls);
  }
}
