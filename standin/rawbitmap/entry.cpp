// Entry point of the raw-bitmap base plugin.
#include "ks/host.h"
#include "plugin.h"

// The base plugin registers on every host version: effects built for any host
// find their classes.
extern "C" __attribute__((visibility("default"))) void REALPluginMain(KSResolver resolver) {
  using namespace ks;
  host::setResolver(resolver);
  // Resolved here, on the host thread; workers only call it.
  rawbitmap::hostPostTask =
      resolver ? reinterpret_cast<KSFn_KSHostPostTask>(resolver("KSHostPostTask")) : nullptr;
  host::registerPluginVersion(KS_PLUGIN_STRUCTURE_VERSION);
  host::registerClass(&rawbitmap::rawBitmapClass);
  host::registerClass(&rawbitmap::rawBitmapMaskClass);
  host::registerModule(&rawbitmap::colorsModule);
  host::registerClass(&rawbitmap::filterClass);
}
