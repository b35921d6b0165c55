// Entry point of the ZIP library: the version gate and the registrations.
#include <iterator>

#include "folder_items.h"
#include "ks/host.h"
#include "plugin.h"

namespace ks::zip::plugin {
namespace {

float pluginVersion() noexcept { return 16.1f; }

const KSMethodDefinition moduleMethods[] = {
    {reinterpret_cast<KSFunction>(pluginVersion), nullptr, "PluginVersion() as Single",
     KS_FLAG_STANDARD},
};

// The base class stands before the reader that names it as its superName.
KSClassDefinition* const registrationOrder[] = {
    &zipEntryClass,
    &zipArchiveClass,
    &zipArchiveWriterClass,
    &zipArchiveReaderClass,
};

}  // namespace

double hostVersion = 0;

KSModuleDefinition zipModule = {
    .version = KS_PLUGIN_STRUCTURE_VERSION,
    .name = "KestrunZipArchives",
    .methods = moduleMethods,
    .methodCount = std::size(moduleMethods),
    .interfaces = nullptr,
    .classes = registrationOrder,
    .classCount = std::size(registrationOrder),
};

void pluginMain(KSResolver resolver) noexcept {
  // Comes before the other host calls, which depend on the resolver.
  host::setResolver(resolver);
  host::registerPluginVersion(KS_PLUGIN_STRUCTURE_VERSION);
  hostVersion = host::hostVersion();  // 0 when the host cannot say
  // Done ahead of the branch, so both ways of registering see the flag.
  for (KSClassDefinition* cls : registrationOrder) cls->flags |= KS_FLAG_STANDARD;
  // 100 needs its own test, being below 2013.04. Any other lower version, including 0, registers
  // the classes one by one, without the module and its PluginVersion method.
  if (hostVersion >= 2013.04 || hostVersion == 100) {
    host::registerModule(&zipModule);
    return;
  }
  for (KSClassDefinition* cls : registrationOrder) host::registerClass(cls);
}

}  // namespace ks::zip::plugin
