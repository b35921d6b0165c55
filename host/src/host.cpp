/*
 * Gives the plugin code typed calls into the Xojo host. Each wrapper takes a host function's
 * address from one shared table, filled through the resolver at first use, and calls it; when the
 * host lacks the function, the wrapper does nothing or returns null, false or zero. Methods found
 * by declaration and classes found by name go through these same wrappers and are cached in the
 * same table. setResolver has to run before anything else here, because a failed function look-up
 * is remembered as well.
 */
#include "ks/host.h"

#include <climits>

namespace ks::host {
namespace {

// The resolver, one cached address per host function and one per method and
// class looked up by name. Filled on first use on the host thread; the plugins
// call no host function from other threads.
struct FunctionTable {
  KSResolver resolver = nullptr;
// The Resolved flag tells "not asked yet" from "asked and absent", so a function the host lacks
// costs one resolver call and not one at every use.
#define KS_HOST_SLOT(name) \
  KSFn_##name name = nullptr; \
  bool name##Resolved = false;
  KS_HOST_FUNCTIONS(KS_HOST_SLOT)
#undef KS_HOST_SLOT
#define KS_HOST_METHOD_SLOT(name, result, params, declaration) KSMethod_##name name##Method = nullptr;
  KS_HOST_GLOBAL_METHODS(KS_HOST_METHOD_SLOT)
  KS_HOST_OBJECT_METHODS(KS_HOST_METHOD_SLOT)
#undef KS_HOST_METHOD_SLOT
#define KS_HOST_CLASS_SLOT(name, qualified, plain) KSClassRef name##Class = nullptr;
  KS_HOST_CLASSES(KS_HOST_CLASS_SLOT)
#undef KS_HOST_CLASS_SLOT
};

// Built on the first call, so it is ready even when that call comes from another file's static
// initialiser.
FunctionTable& table() noexcept {
  static FunctionTable t;
  return t;
}

}  // namespace

// Replaces the whole table: addresses, Resolved flags and classes found through an earlier
// resolver are dropped and looked up again. The braces fill the first member, so resolver must
// stay first in FunctionTable.
void setResolver(KSResolver resolver) noexcept { table() = FunctionTable{resolver}; }

// One name yields the type, the slot, the accessor and the text looked up: REALLockObject gives
// KSFn_REALLockObject, REALLockObjectFn() and a request for "REALLockObject". With no resolver set
// the slot is marked resolved as null and stays so until setResolver.
#define KS_HOST_DEFINE(name)                                                    \
  KSFn_##name name##Fn() noexcept {                                             \
    FunctionTable& t = table();                                                 \
    if (!t.name##Resolved) {                                                    \
      t.name = t.resolver ? reinterpret_cast<KSFn_##name>(t.resolver(#name)) : nullptr; \
      t.name##Resolved = true;                                                  \
    }                                                                           \
    return t.name;                                                              \
  }
KS_HOST_FUNCTIONS(KS_HOST_DEFINE)
#undef KS_HOST_DEFINE

// Only found addresses and classes are kept, so an object or a moment that
// could not offer one does not hide it from the next call.
#define KS_HOST_DEFINE_GLOBAL(name, result, params, declaration)          \
  KSMethod_##name name##Method() noexcept {                               \
    KSMethod_##name& slot = table().name##Method;                         \
    if (!slot) slot = as<KSMethod_##name>(loadGlobalMethod(declaration)); \
    return slot;                                                          \
  }
KS_HOST_GLOBAL_METHODS(KS_HOST_DEFINE_GLOBAL)
#undef KS_HOST_DEFINE_GLOBAL

#define KS_HOST_DEFINE_OBJECT(name, result, params, declaration)                  \
  KSMethod_##name name##Method(KSObject object) noexcept {                        \
    KSMethod_##name& slot = table().name##Method;                                 \
    if (!slot) slot = as<KSMethod_##name>(loadObjectMethod(object, declaration)); \
    return slot;                                                                  \
  }
KS_HOST_OBJECT_METHODS(KS_HOST_DEFINE_OBJECT)
#undef KS_HOST_DEFINE_OBJECT

namespace {
// The slot refers into the table, so a class found under either name is kept. The plain name is
// tried only after the qualified one fails, and may be null when there is no second name.
KSClassRef cachedClass(KSClassRef& slot, const char* qualified, const char* plain) noexcept {
  if (!slot) slot = objectType(qualified);
  if (!slot && plain) slot = objectType(plain);
  return slot;
}
}  // namespace

#define KS_HOST_DEFINE_CLASS(name, qualified, plain) \
  KSClassRef name##Class() noexcept { return cachedClass(table().name##Class, qualified, plain); }
KS_HOST_CLASSES(KS_HOST_DEFINE_CLASS)
#undef KS_HOST_DEFINE_CLASS

void registerPluginVersion(int32_t version) noexcept {
  if (auto f = RegisterPluginVersionFn()) f(version);
}

// A version of 0.0 can mean that the host has no such function; `present`, which may be null,
// tells the two apart.
double hostVersion(bool* present) noexcept {
  auto f = REALGetRBVersionFn();
  if (present) *present = f != nullptr;
  return f ? f() : 0.0;
}

void registerModule(KSModuleDefinition* module) noexcept {
  if (auto f = PluginRegisterModuleFn()) f(module);
}

// The record is not const because the host writes dataOffset and classRef into it.
void registerClass(KSClassDefinition* cls) noexcept {
  if (auto f = PluginRegisterClassFn()) f(cls);
}

KSClassRef objectType(const char* qualifiedName) noexcept {
  auto f = pluginObjectTypeFn();
  return f ? f(qualifiedName) : nullptr;
}

// A null class gives null, so the result of a class accessor can be passed straight in.
KSObject createInstance(KSClassRef cls) noexcept {
  auto f = CreateInstanceFn();
  return f && cls ? f(cls) : nullptr;
}

void* pluginData(KSObject object, KSClassRef cls) noexcept {
  auto f = PluginGetPluginDataFn();
  return f && object ? f(object, cls) : nullptr;
}

void lockObject(KSObject object) noexcept {
  if (!object) return;
  if (auto f = REALLockObjectFn()) f(object);
}

void unlockObject(KSObject object) noexcept {
  if (!object) return;
  if (auto f = REALUnlockObjectFn()) f(object);
}

// Caches nothing itself. The per-method accessors above keep the first address found and from then
// on ignore the object they are given.
KSFunction loadObjectMethod(KSObject object, const char* declaration) noexcept {
  auto f = REALLoadObjectMethodFn();
  return f && object ? f(object, declaration) : nullptr;
}

// The module argument is passed as null, so the declaration alone has to identify the method.
KSFunction loadGlobalMethod(const char* declaration) noexcept {
  auto f = REALLoadGlobalMethodFn();
  return f ? f(nullptr, declaration) : nullptr;
}

bool propString(KSObject object, const char* name, KSString* out) noexcept {
  auto f = REALGetPropValueStringFn();
  return f && object && f(object, name, out);
}

bool propBool(KSObject object, const char* name, bool* out) noexcept {
  auto f = REALGetPropValueBoolFn();
  return f && object && f(object, name, out);
}

// The 32-bit getter is used only when the host lacks the pointer-sized one, not when that one
// returns false.
bool propInteger(KSObject object, const char* name, intptr_t* out) noexcept {
  if (!object) return false;
  if (auto f = REALGetPropValueIntegerFn()) return f(object, name, out);
  if (auto f = REALGetPropValueIntFn()) {
    // Read into a 32-bit local first: on a 64-bit target, writing four bytes through `out` would
    // leave half of it unset. The assignment then extends the sign, so -1 stays -1.
    int32_t v = 0;
    if (!f(object, name, &v)) return false;
    *out = v;
    return true;
  }
  return false;
}

// The host takes a signed 32-bit count, so anything above 2147483647 gives null instead of
// wrapping to a negative length.
KSString buildString(const void* bytes, size_t count, uint32_t encoding) noexcept {
  auto f = REALBuildStringWithEncodingFn();
  if (!f || count > INT32_MAX) return nullptr;
  return f(static_cast<const char*>(bytes), static_cast<int32_t>(count), encoding);
}

// Read `out` only after true; without the host function it is left untouched.
bool stringData(KSString s, uint32_t encoding, StringData* out) noexcept {
  auto f = PluginGetStringDataFn();
  return f && f(s, encoding, out);
}

void disposeStringData(StringData* data) noexcept {
  if (auto f = PluginDisposeStringDataFn()) f(data);
}

void unlockString(KSString s) noexcept {
  if (!s) return;
  if (auto f = REALUnlockStringFn()) f(s);
}

// Zero means equal, and is also the answer when the host has no compare function.
int32_t compareStrings(KSString a, KSString b) noexcept {
  auto f = RuntimeStringCompareFn();
  return f ? f(a, b) : 0;
}

KSString addStrings(KSString a, KSString b) noexcept {
  auto f = RuntimeAddStringFn();
  return f ? f(a, b) : nullptr;
}

// May be null, so test the result before calling it.
ProgressInvoker delegateInvoker(KSObject delegate) noexcept {
  auto f = PluginGetDelegateInvokerFn();
  return f && delegate ? f(delegate) : nullptr;
}

void yieldToHost() noexcept {
  if (auto f = REALYieldToRBFn()) f();
}

// A null string has length 0 without asking the host. LenB is a global method found by
// declaration, so a failed look-up is tried again on the next call.
intptr_t byteLength(KSString s) noexcept {
  if (!s) return 0;
  auto f = LenBMethod();
  return f ? f(s) : 0;
}

}  // namespace ks::host
