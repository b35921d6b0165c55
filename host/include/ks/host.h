// The plugins' binding to the Xojo host.
//
// Every host function is looked up by name on first use and kept for the life
// of the process (the resolver is stored at load). A function the host does not
// offer is skipped: the call does nothing and yields 0, false or nil. Call sites
// in zip/ and effects/ go through this table and never resolve names themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "ks/plugin_abi.h"
#include "ks/rawbitmap_abi.h"

namespace ks::host {

// Each entry: the name the resolver knows and the function type.
#define KS_HOST_FUNCTIONS(X)                \
  X(RegisterPluginVersion)                  \
  X(REALGetRBVersion)                       \
  X(PluginRegisterModule)                   \
  X(PluginRegisterClass)                    \
  X(pluginObjectType)                       \
  X(CreateInstance)                         \
  X(PluginGetPluginData)                    \
  X(REALLockObject)                         \
  X(REALUnlockObject)                       \
  X(REALLoadObjectMethod)                   \
  X(REALLoadGlobalMethod)                   \
  X(REALGetPropValueString)                 \
  X(REALGetPropValueBool)                   \
  X(REALGetPropValueInteger)                \
  X(REALGetPropValueInt)                    \
  X(REALBuildStringWithEncoding)            \
  X(PluginGetStringData)                    \
  X(PluginDisposeStringData)                \
  X(REALUnlockString)                       \
  X(RuntimeStringCompare)                   \
  X(RuntimeAddString)                       \
  X(PluginGetDelegateInvoker)               \
  X(REALYieldToRB)

// Host methods called by declaration, global ones through REALLoadGlobalMethod:
// the slot, the C result and parameters, and the declaration as the host knows it.
#define KS_HOST_GLOBAL_METHODS(X)                                                       \
  X(LenB, intptr_t, (KSString s), "LenB( s as string ) as integer")

// Object methods, through REALLoadObjectMethod on the first object that offers
// them: the host hands out one address per class, so it serves every object.
#define KS_HOST_OBJECT_METHODS(X)                                                       \
  X(Child, KSObject, (KSObject folder, KSString name), "Child(Name as String) as FolderItem") \
  X(ChildNoAlias, KSObject, (KSObject folder, KSString name, bool followAlias),         \
    "Child(Name as String,followAlias as Boolean) as FolderItem")                       \
  X(Item, KSObject, (KSObject folder, intptr_t index), "Item(index as Integer) as FolderItem") \
  X(RawBitmapConstructor, void,                                                         \
    (KSObject self, KSObject srcBlock, intptr_t width, intptr_t height, intptr_t rowBytes, \
     intptr_t imageFormat),                                                             \
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as " \
    "Integer,imageFormat as RawBitmap.RawBitmapFormat)")                                \
  X(RawBitmapMaskConstructor, void,                                                     \
    (KSObject self, KSObject bitmap, bool inverted, uint8_t activeChannel),             \
    "Constructor(bitMap as RawBitmap, inverted as Boolean, activeChannel as UInt8)")

// Classes looked up with pluginObjectType: the slot, the qualified name and a
// plain name asked next (nullptr: none) for hosts that register the class
// outside its module.
#define KS_HOST_CLASSES(X)                                                              \
  X(ZipEntry, "KestrunZipArchives.ZipEntry", "ZipEntry")                                \
  X(ZipArchiveWriter, "KestrunZipArchives.ZipArchiveWriter", "ZipArchiveWriter")        \
  X(RawBitmap, "RawBitmap", nullptr)                                                    \
  X(RawBitmapMask, "RawBitmapMask", nullptr)                                            \
  X(RGBColor, "KestrunColors.RGBColor", nullptr)

// Stores the resolver and forgets every function, method and class looked up
// through an earlier one.
void setResolver(KSResolver resolver) noexcept;

// The address of a host function, resolved on first use; nullptr when absent.
#define KS_HOST_DECLARE(name) KSFn_##name name##Fn() noexcept;
KS_HOST_FUNCTIONS(KS_HOST_DECLARE)
#undef KS_HOST_DECLARE

// A host method's address, loaded on first use; nullptr when the host gives
// none, asked for again next time. Object methods load from `object` (nil: none).
#define KS_HOST_DECLARE_METHOD(name, result, params, declaration) \
  using KSMethod_##name = result(*) params;                       \
  inline constexpr const char k##name##Declaration[] = declaration;
KS_HOST_GLOBAL_METHODS(KS_HOST_DECLARE_METHOD)
KS_HOST_OBJECT_METHODS(KS_HOST_DECLARE_METHOD)
#undef KS_HOST_DECLARE_METHOD
#define KS_HOST_DECLARE_GLOBAL(name, result, params, declaration) KSMethod_##name name##Method() noexcept;
KS_HOST_GLOBAL_METHODS(KS_HOST_DECLARE_GLOBAL)
#undef KS_HOST_DECLARE_GLOBAL
#define KS_HOST_DECLARE_OBJECT(name, result, params, declaration) \
  KSMethod_##name name##Method(KSObject object) noexcept;
KS_HOST_OBJECT_METHODS(KS_HOST_DECLARE_OBJECT)
#undef KS_HOST_DECLARE_OBJECT

// A class reference, looked up on first use; nullptr when the host knows
// neither name, asked for again next time.
#define KS_HOST_DECLARE_CLASS(name, qualified, plain) KSClassRef name##Class() noexcept;
KS_HOST_CLASSES(KS_HOST_DECLARE_CLASS)
#undef KS_HOST_DECLARE_CLASS

// --- Thin wrappers: a missing function yields 0 / false / nil. ---

void registerPluginVersion(int32_t version) noexcept;
// The host version; `present` tells whether the host offers REALGetRBVersion.
double hostVersion(bool* present = nullptr) noexcept;
void registerModule(KSModuleDefinition* module) noexcept;
void registerClass(KSClassDefinition* cls) noexcept;
KSClassRef objectType(const char* qualifiedName) noexcept;
KSObject createInstance(KSClassRef cls) noexcept;
void* pluginData(KSObject object, KSClassRef cls) noexcept;
void lockObject(KSObject object) noexcept;    // nil is ignored
void unlockObject(KSObject object) noexcept;  // nil is ignored
KSFunction loadObjectMethod(KSObject object, const char* declaration) noexcept;
KSFunction loadGlobalMethod(const char* declaration) noexcept;
// A string the host gives (a property read, buildString, addStrings) may be
// nil where it is empty: nil is the empty string, and only nil for bytes
// that are not empty is a failure.
bool propString(KSObject object, const char* name, KSString* out) noexcept;
bool propBool(KSObject object, const char* name, bool* out) noexcept;
// REALGetPropValueInteger, else REALGetPropValueInt.
bool propInteger(KSObject object, const char* name, intptr_t* out) noexcept;
KSString buildString(const void* bytes, size_t count, uint32_t encoding) noexcept;
bool stringData(KSString s, uint32_t encoding, StringData* out) noexcept;
void disposeStringData(StringData* data) noexcept;
void unlockString(KSString s) noexcept;  // nil is ignored
int32_t compareStrings(KSString a, KSString b) noexcept;
KSString addStrings(KSString a, KSString b) noexcept;
ProgressInvoker delegateInvoker(KSObject delegate) noexcept;
void yieldToHost() noexcept;

// The instance data of `cls` in `object`, typed.
template <class T>
T* classData(KSObject object, const KSClassDefinition& cls) noexcept {
  return static_cast<T*>(pluginData(object, cls.classRef));
}

// Casts a routine to the entry type of the declaration tables.
template <class F>
KSFunction entry(F* f) noexcept {
  return reinterpret_cast<KSFunction>(f);
}

// Casts a method address loaded from the host to its C type.
template <class Fn>
Fn as(KSFunction f) noexcept {
  return reinterpret_cast<Fn>(f);
}

// --- Owning references. ---

// One reference to a host string, dropped at destruction.
class String {
 public:
  String() noexcept = default;
  explicit String(KSString adopted) noexcept : s_(adopted) {}
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  String(String&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  String& operator=(String&& o) noexcept {
    if (this != &o) reset(std::exchange(o.s_, nullptr));
    return *this;
  }
  ~String() { unlockString(s_); }

  static String build(std::string_view bytes, uint32_t encoding) noexcept {
    return String(buildString(bytes.data(), bytes.size(), encoding));
  }

  KSString get() const noexcept { return s_; }
  KSString* out() noexcept {  // for host calls that hand back a new reference
    reset();
    return &s_;
  }
  KSString release() noexcept { return std::exchange(s_, nullptr); }
  void reset(KSString adopted = nullptr) noexcept {
    unlockString(std::exchange(s_, adopted));
  }
  explicit operator bool() const noexcept { return s_ != nullptr; }

 private:
  KSString s_ = nullptr;
};

// One reference to a host object, dropped at destruction.
class Object {
 public:
  Object() noexcept = default;
  explicit Object(KSObject adopted) noexcept : o_(adopted) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  Object(Object&& o) noexcept : o_(std::exchange(o.o_, nullptr)) {}
  Object& operator=(Object&& o) noexcept {
    if (this != &o) reset(std::exchange(o.o_, nullptr));
    return *this;
  }
  ~Object() { unlockObject(o_); }

  static Object retain(KSObject borrowed) noexcept {
    lockObject(borrowed);
    return Object(borrowed);
  }

  KSObject get() const noexcept { return o_; }
  KSObject release() noexcept { return std::exchange(o_, nullptr); }
  void reset(KSObject adopted = nullptr) noexcept { unlockObject(std::exchange(o_, adopted)); }
  explicit operator bool() const noexcept { return o_ != nullptr; }

 private:
  KSObject o_ = nullptr;
};

// A string's bytes converted to an encoding, given back at destruction.
class StringBytes {
 public:
  StringBytes() noexcept = default;
  StringBytes(const StringBytes&) = delete;
  StringBytes& operator=(const StringBytes&) = delete;
  ~StringBytes() { reset(); }

  // False when the host cannot convert (or offers no conversion).
  bool convert(KSString s, uint32_t encoding) noexcept {
    reset();
    held_ = stringData(s, encoding, &data_);
    return held_;
  }
  const void* data() const noexcept { return data_.data; }
  size_t size() const noexcept { return data_.length; }
  std::string_view view() const noexcept {
    return held_ ? std::string_view(static_cast<const char*>(data_.data), data_.length)
                 : std::string_view();
  }
  void reset() noexcept {
    if (held_) disposeStringData(&data_);
    held_ = false;
    data_ = StringData{};
  }

 private:
  StringData data_{};
  bool held_ = false;
};

// Stores `value` (retained when not nil) in `slot`, releasing what was there.
// Storing the object already held keeps exactly one reference.
inline void storeObject(KSObject* slot, KSObject value) noexcept {
  lockObject(value);
  unlockObject(*slot);
  *slot = value;
}

// The byte length of a host string through "LenB( s as string ) as integer";
// nil counts as empty without a call.
intptr_t byteLength(KSString s) noexcept;

}  // namespace ks::host
