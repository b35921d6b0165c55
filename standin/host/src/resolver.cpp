// The resolver the plugins receive: host function names to addresses.
#include <string>
#include <string_view>
#include <type_traits>

#include "internal.h"
#include "ks/standin/post_task.h"

namespace ks::standin {

using impl::die;

namespace {

// The host functions of host.cpp appear in the table without their namespace.
using namespace fns;

struct Entry {
  const char* name;
  void* address;
};

template <class F>
void* address(F f) {
  return reinterpret_cast<void*>(f);
}

const Entry kFunctions[] = {
    {"RegisterPluginVersion", address(&fns::registerPluginVersion)},
    {"REALGetRBVersion", address(&fns::getRBVersion)},
    {"PluginRegisterModule", address(&fns::registerModule)},
    {"PluginRegisterClass", address(&fns::registerClass)},
    {"pluginObjectType", address(&fns::objectType)},
    {"CreateInstance", address(&createInstance)},
    {"PluginGetPluginData", address(&pluginData)},
    {"REALLockObject", address(&lockObject)},
    {"REALUnlockObject", address(&unlockObject)},
    {"REALLoadObjectMethod", address(&loadObjectMethod)},
    {"REALLoadGlobalMethod", address(&fns::globalMethod)},
    {"REALGetPropValueString", address(&fns::getPropString)},
    {"REALGetPropValueBool", address(&fns::getPropBool)},
    {"REALGetPropValueInteger", address(&fns::getPropInteger)},
    {"REALGetPropValueInt", address(&fns::getPropInt)},
    {"REALBuildStringWithEncoding", address(&fns::buildString)},
    {"PluginGetStringData", address(&fns::stringData)},
    {"PluginDisposeStringData", address(&fns::disposeStringData)},
    {"StringGetCString", address(&fns::cString)},
    {"REALUnlockString", address(&fns::unlockString)},
    {"RuntimeStringCompare", address(&fns::compareStrings)},
    {"RuntimeAddString", address(&fns::addStrings)},
    {"PluginGetDelegateInvoker", address(&delegateInvoker)},
    {"REALYieldToRB", address(&yieldToRB)},
    {"KSHostPostTask", address(&postTask)},
};

// Compile-time checks that each address has the type the plugins call it with.
static_assert(std::is_same_v<decltype(&fns::registerPluginVersion), KSFn_RegisterPluginVersion> ||
              std::is_convertible_v<decltype(&fns::registerPluginVersion), KSFn_RegisterPluginVersion>);
static_assert(std::is_convertible_v<decltype(&fns::getRBVersion), KSFn_REALGetRBVersion>);
static_assert(std::is_convertible_v<decltype(&fns::registerModule), KSFn_PluginRegisterModule>);
static_assert(std::is_convertible_v<decltype(&fns::registerClass), KSFn_PluginRegisterClass>);
static_assert(std::is_convertible_v<decltype(&fns::objectType), KSFn_pluginObjectType>);
static_assert(std::is_convertible_v<decltype(&createInstance), KSFn_CreateInstance>);
static_assert(std::is_convertible_v<decltype(&pluginData), KSFn_PluginGetPluginData>);
static_assert(std::is_convertible_v<decltype(&lockObject), KSFn_REALLockObject>);
static_assert(std::is_convertible_v<decltype(&unlockObject), KSFn_REALUnlockObject>);
static_assert(std::is_convertible_v<decltype(&loadObjectMethod), KSFn_REALLoadObjectMethod>);
static_assert(std::is_convertible_v<decltype(&fns::globalMethod), KSFn_REALLoadGlobalMethod>);
static_assert(std::is_convertible_v<decltype(&fns::getPropString), KSFn_REALGetPropValueString>);
static_assert(std::is_convertible_v<decltype(&fns::getPropBool), KSFn_REALGetPropValueBool>);
static_assert(std::is_convertible_v<decltype(&fns::getPropInteger), KSFn_REALGetPropValueInteger>);
static_assert(std::is_convertible_v<decltype(&fns::getPropInt), KSFn_REALGetPropValueInt>);
static_assert(std::is_convertible_v<decltype(&fns::buildString), KSFn_REALBuildStringWithEncoding>);
static_assert(std::is_convertible_v<decltype(&fns::stringData), KSFn_PluginGetStringData>);
static_assert(std::is_convertible_v<decltype(&fns::disposeStringData), KSFn_PluginDisposeStringData>);
static_assert(std::is_convertible_v<decltype(&fns::cString), KSFn_StringGetCString>);
static_assert(std::is_convertible_v<decltype(&fns::unlockString), KSFn_REALUnlockString>);
static_assert(std::is_convertible_v<decltype(&fns::compareStrings), KSFn_RuntimeStringCompare>);
static_assert(std::is_convertible_v<decltype(&fns::addStrings), KSFn_RuntimeAddString>);
static_assert(std::is_convertible_v<decltype(&delegateInvoker), KSFn_PluginGetDelegateInvoker>);
static_assert(std::is_convertible_v<decltype(&yieldToRB), KSFn_REALYieldToRB>);
static_assert(std::is_convertible_v<decltype(&postTask), KSFn_KSHostPostTask>);
static_assert(std::is_convertible_v<decltype(&invokeProgress), ProgressInvoker>);

}  // namespace

// Callable from any thread: a plugin may first need KSHostPostTask on one of
// its own threads. It only reads options fixed at construction.
void* resolve(const char* name) noexcept {
  Host* host = currentHost.load(std::memory_order_acquire);
  if (!host) die("the resolver was called with no host alive");
  const Host::Impl& h = host->internals();
  if (!name) return nullptr;
  std::string_view n = name;
  if (n == "REALGetRBVersion" && !h.options.offerVersion) return nullptr;
  for (const std::string& w : h.options.withheld)
    if (w == n) return nullptr;
  for (const Entry& e : kFunctions)
    if (n == e.name) return e.address;
  return nullptr;
}

}  // namespace ks::standin
