// A plugin that declares one method twice in one class, which the help
// generator must refuse to list twice on the class's page.
#include <iterator>

#include "ks/host.h"

namespace {

using namespace ks;

void run(KSObject) noexcept {}

KSMethodDefinition methods[] = {
    {host::entry(run), nullptr, "Run()", KS_FLAG_STANDARD},
    {host::entry(run), nullptr, "Run()", KS_FLAG_STANDARD},
};

KSClassDefinition twiceClass = {
    .version = KS_PLUGIN_STRUCTURE_VERSION,
    .name = "Twice",
    .dataSize = 4,
    .methods = methods,
    .methodCount = std::size(methods),
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void REALPluginMain(KSResolver resolver) {
  host::setResolver(resolver);
  host::registerPluginVersion(KS_PLUGIN_STRUCTURE_VERSION);
  host::registerClass(&twiceClass);
}
