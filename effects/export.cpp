// The one export of the effects library.
#include "classes.h"

extern "C" __attribute__((visibility("default"))) void REALPluginMain(KSResolver resolver) {
  ks::effects::pluginMain(resolver);
}
