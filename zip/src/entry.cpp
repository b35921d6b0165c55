// The library's one export.
#include "ks/plugin_abi.h"
#include "plugin.h"

extern "C" __attribute__((visibility("default"))) void REALPluginMain(KSResolver resolver) {
  ks::zip::plugin::pluginMain(resolver);
}
