// A stand-in Xojo host: loads plugin libraries, records what they register,
// keeps an object model with reference counts, strings with encodings,
// FolderItems on the real file system, delegates, arrays and a host thread
// work queue, and calls registered members by their declarations with the
// argument and result types checked first.
//
// One Host is active at a time (the resolver the plugins receive has no
// context of its own); creating a second while one lives aborts.
//
// The host is as strict as a real one is fragile, so plugin faults surface
// here instead of in the field:
// - Host functions are for the host thread (the thread that made the Host);
//   any other caller aborts, except KSHostPostTask and the resolver itself.
//   The typed calls below are Xojo code calling, so they are for it too.
// - A release once too often, a use after the last release, an object or
//   string of another host, and PluginGetPluginData with a class the object
//   is not an instance of all abort with a message naming the class.
//   Released objects and strings are kept a while, their bodies poisoned
//   under AddressSanitizer, so that the message comes instead of a crash.
// - Plugin objects begin with a host area: class data never starts at the
//   object pointer, so only PluginGetPluginData finds it.
// - Methods are found by their exact declaration text, blanks included
//   (REALLoadObjectMethod, REALLoadGlobalMethod and the typed calls alike).
// - Child only joins names: "." and ".." pass as a real host passes them, so
//   a plugin that must not leave a folder has to refuse them itself.
// - Text routines fold ASCII letters only ("A" equals "a", "É" is not "é");
//   CountFields gives 0 for an empty string and n + 1 for n separators
//   otherwise, so "a//b" has 3 fields and a trailing "/" adds an empty one.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ks/plugin_abi.h"
#include "ks/standin/declaration.h"

namespace ks::standin {

class Host;

// A failed call through the typed layer: unknown member, nil or foreign self,
// or C++ types that do not match the declaration. Nothing was called.
struct CallError : std::logic_error {
  using std::logic_error::logic_error;
};

// One owned reference to a host object.
class Ref {
 public:
  Ref() noexcept = default;
  static Ref adopt(KSObject o) noexcept;  // takes over a reference
  static Ref retain(KSObject o) noexcept; // takes a new reference
  Ref(const Ref& o) noexcept;
  Ref& operator=(const Ref& o) noexcept;
  Ref(Ref&& o) noexcept : o_(std::exchange(o.o_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept;
  ~Ref();
  KSObject get() const noexcept { return o_; }
  KSObject release() noexcept { return std::exchange(o_, nullptr); }
  void reset() noexcept;
  explicit operator bool() const noexcept { return o_ != nullptr; }

 private:
  KSObject o_ = nullptr;
};

// One owned reference to a host string.
class Str {
 public:
  Str() noexcept = default;
  static Str adopt(KSString s) noexcept;   // takes over a reference
  static Str retain(KSString s) noexcept;  // takes a new reference
  Str(const Str& o) noexcept;
  Str& operator=(const Str& o) noexcept;
  Str(Str&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  Str& operator=(Str&& o) noexcept;
  ~Str();
  KSString get() const noexcept { return s_; }
  KSString release() noexcept { return std::exchange(s_, nullptr); }
  explicit operator bool() const noexcept { return s_ != nullptr; }
  std::string bytes() const;     // the stored bytes, as they are
  uint32_t encoding() const;     // the encoding tag

 private:
  KSString s_ = nullptr;
};

// True when the environment has KS_STANDIN_NIL_EMPTY_STRINGS=1 (read once).
bool nilEmptyStringsByDefault() noexcept;

struct HostOptions {
  // What REALGetRBVersion reports. The FolderItem members offered (Child
  // forms, "Directory" or "IsFolder") follow it even when offerVersion is false.
  double version = 2020.0;
  bool offerVersion = true;            // false: the resolver has no REALGetRBVersion
  std::vector<std::string> withheld;   // host functions the resolver answers nil for
  // Every empty string the host builds or returns is nil, as a real host may
  // give for zero bytes; on by default under the environment variable above,
  // so that a whole suite can run so.
  bool nilEmptyStrings = nilEmptyStringsByDefault();
};

// What a plugin registered, as parsed by the host.
struct RegisteredClass;

struct RegisteredMember {
  Declaration decl;     // parsed declaration (methods) or property (name, resultType)
  uint32_t flags = 0;
  KSFunction function = nullptr;  // methods; property getter
  KSFunction setter = nullptr;    // properties
  intptr_t param = 0;             // property param (plain field: byte offset)
  bool plainField = false;
};

struct RegisteredClass {
  const KSClassDefinition* definition = nullptr;  // null for the host's own classes
  std::string name;            // as registered
  std::string qualifiedName;   // "Module.Class" when it came with a module, else name
  std::string moduleName;      // empty when registered on its own
  std::string superName;
  const RegisteredClass* super = nullptr;
  uint32_t dataOffset = 0;     // where this class's own data lies in an object
  uint32_t dataSize = 0;       // the class's own data
  std::vector<RegisteredMember> properties;
  std::vector<RegisteredMember> methods;
  std::vector<RegisteredMember> sharedProperties;
  std::vector<RegisteredMember> sharedMethods;
  std::vector<Declaration> delegates;
  std::vector<EnumDeclaration> enums;
  std::vector<ConstantDeclaration> constants;
  std::string interfaces;
  uint32_t flagsAtRegistration = 0;
};

struct RegisteredModule {
  const KSModuleDefinition* definition = nullptr;
  std::string name;
  std::vector<RegisteredMember> methods;
  std::vector<RegisteredMember> properties;
  std::vector<ConstantDeclaration> constants;
  std::vector<Declaration> delegates;
  std::vector<EnumDeclaration> enums;
  std::string interfaces;
  std::vector<const RegisteredClass*> classes;
};

// FolderItem members a test can make fail for one item (by its path).
// Properties: "NativePath", "Name", "Exists", "Alias", "Directory",
// "IsFolder", "Count". Methods: "Child", "CreateAsFolder", "Item".
struct MemberFailure {
  std::filesystem::path item;
  std::string member;
};

class Host {
 public:
  explicit Host(HostOptions options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  static Host& current();  // aborts when no host lives

  const HostOptions& options() const noexcept;
  KSResolver resolver() const noexcept;

  // --- Plugins ---
  // dlopen, call REALPluginMain, parse what it registered. False on a load
  // failure or a malformed registration; errors() says why.
  bool load(const std::filesystem::path& library);
  const std::vector<std::string>& errors() const noexcept;
  int32_t pluginStructureVersion() const noexcept;  // from the last load (0: none called)
  const std::vector<RegisteredModule>& modules() const noexcept;
  const std::vector<const RegisteredClass*>& classes() const noexcept;  // registration order
  // As pluginObjectType finds it: a qualified name finds a module class; a
  // plain name a class registered on its own, else a module class by its name.
  const RegisteredClass* findClass(std::string_view name) const noexcept;
  const RegisteredModule* findModule(std::string_view name) const noexcept;
  // An enumeration entry's value, the enumeration named as Xojo code names it:
  // after its class ("RawBitmap.RawBitmapFormat", "ZipArchiveWriter.
  // CompressionMethodEnum") or its module; none when either is not registered.
  std::optional<int64_t> enumValue(std::string_view enumeration, std::string_view entry) const noexcept;

  // --- Objects ---
  Ref create(std::string_view className);  // CreateInstance: initialisers only
  int64_t liveObjects() const noexcept;      // every kind: plugin, FolderItem, delegate, array
  int64_t liveStrings() const noexcept;
  int64_t liveConversions() const noexcept;  // PluginGetStringData not yet disposed
  int32_t refCount(KSObject o) const noexcept;
  const RegisteredClass* classOf(KSObject o) const noexcept;
  bool isA(KSObject o, std::string_view className) const noexcept;
  void* classData(KSObject o, std::string_view className) const noexcept;

  // --- Typed calls by exact declaration, along the class chain ---
  // A member is looked up once per class (or module) and declaration, as a
  // compiler binds a call; the types are compared at every call.
  // Arguments and result are C types: intptr_t (Integer and enumerations),
  // int8..int64/uint8..uint64, bool, float, double, KSString, KSObject,
  // void* (Ptr), bool* (ByRef Boolean); Ref and Str pass as their handles,
  // nullptr is nil. Types are matched by size, signedness and kind, so a
  // literal 5 (an int) does not pass as Integer on 64-bit: write intptr_t{5}.
  // Every parameter is passed, defaulted ones too. R may be Ref or Str to
  // adopt the returned reference. Throws CallError and calls nothing when the
  // member is missing or a type does not match.
  template <class R = void, class... A>
  R call(KSObject self, std::string_view declaration, A&&... args);
  template <class R = void, class... A>
  R call(const Ref& self, std::string_view declaration, A&&... args) {
    return call<R>(self.get(), declaration, std::forward<A>(args)...);
  }
  template <class R = void, class... A>
  R callModule(std::string_view module, std::string_view declaration, A&&... args);

  // Properties by name along the class chain (accessors or plain fields; a
  // plain field of String or object type can be read but not written).
  template <class T>
  T get(KSObject self, std::string_view property);
  template <class T>
  T get(const Ref& self, std::string_view property) { return get<T>(self.get(), property); }
  template <class T>
  void set(KSObject self, std::string_view property, T value);
  template <class T>
  void set(const Ref& self, std::string_view property, T value) { set<T>(self.get(), property, value); }

  // --- Strings ---
  Str string(std::string_view bytes, uint32_t encoding = KS_ENCODING_UTF8);

  // --- FolderItems ---
  Ref folderItem(const std::filesystem::path& path);
  std::string folderPath(KSObject item) const;  // the item's path bytes ("" if none)
  void fail(MemberFailure failure);
  void clearFailures();

  // --- Delegates and arrays ---
  using ProgressFn =
      std::function<void(std::string_view fileName, uint64_t current, uint64_t total, bool& cancel)>;
  Ref progressDelegate(ProgressFn fn);
  Ref uint8Array(std::vector<uint8_t> values);
  Ref memoryBlock(std::vector<uint8_t> bytes);
  // A zero-filled block of `size` bytes, as New MemoryBlock(size) makes it;
  // its pages are the system's until written. Nil when the memory cannot be had.
  Ref zeroedMemoryBlock(size_t size);

  // --- The host thread ---
  // Queue work for the host thread (safe from any thread).
  void post(std::function<void()> work);
  // Runs queued work; what REALYieldToRB does. Returns how many ran.
  size_t runPending();
  // Runs queued work until `done` holds or the timeout passes.
  bool waitUntil(const std::function<bool()>& done, double timeoutSeconds = 30);
  int64_t yieldCount() const noexcept;  // calls of REALYieldToRB so far
  // Work to run at every REALYieldToRB (tests: close an archive mid-walk).
  // Hooks do not run again inside a yield made by a hook. A hook keeps what
  // it captures (Refs count as live) until clearOnYield().
  void onYield(std::function<void()> work);
  void clearOnYield();

  struct Impl;
  Impl& internals() noexcept { return *impl_; }  // for the host's own source files

 private:
  KSFunction findCallable(KSObject self, std::string_view module, std::string_view declaration,
                          std::span<const TypeCode> args, TypeCode result);
  void checkProperty(KSObject self, std::string_view property, TypeCode type, bool write,
                     RegisteredMember const** member, void** field);
  std::unique_ptr<Impl> impl_;
};

// --- Typed call plumbing ---
namespace detail {
template <class T>
struct Arg {
  using C = std::decay_t<T>;
  static C pass(T&& v) { return std::forward<T>(v); }
  static TypeCode code() { return typeCodeOf<C>(); }
};
template <class T>
  requires std::is_same_v<std::decay_t<T>, Ref>
struct Arg<T> {
  using C = KSObject;
  static C pass(const Ref& v) { return v.get(); }
  static TypeCode code() { return typeCodeOf<KSObject>(); }
};
template <class T>
  requires std::is_same_v<std::decay_t<T>, Str>
struct Arg<T> {
  using C = KSString;
  static C pass(const Str& v) { return v.get(); }
  static TypeCode code() { return typeCodeOf<KSString>(); }
};
template <class T>
  requires std::is_same_v<std::decay_t<T>, std::nullptr_t>
struct Arg<T> {  // nil for any object, string, Ptr or delegate parameter
  using C = void*;
  static C pass(std::nullptr_t) { return nullptr; }
  static TypeCode code() { return TypeCode::nil(); }
};
template <class R>
struct Result {
  using C = R;
  static R adopt(C v) { return v; }
};
template <>
struct Result<void> {
  using C = void;
};
template <>
struct Result<Ref> {
  using C = KSObject;
  static Ref adopt(C v) { return Ref::adopt(v); }
};
template <>
struct Result<Str> {
  using C = KSString;
  static Str adopt(C v) { return Str::adopt(v); }
};
}  // namespace detail

template <class R, class... A>
R Host::call(KSObject self, std::string_view declaration, A&&... args) {
  using Res = detail::Result<R>;
  const std::array<TypeCode, sizeof...(A)> codes{detail::Arg<A>::code()...};
  KSFunction f = findCallable(self, {}, declaration, codes, typeCodeOf<typename Res::C>());
  auto fn = reinterpret_cast<typename Res::C (*)(KSObject, typename detail::Arg<A>::C...)>(f);
  if constexpr (std::is_void_v<R>) {
    fn(self, detail::Arg<A>::pass(std::forward<A>(args))...);
  } else {
    return Res::adopt(fn(self, detail::Arg<A>::pass(std::forward<A>(args))...));
  }
}

template <class R, class... A>
R Host::callModule(std::string_view module, std::string_view declaration, A&&... args) {
  using Res = detail::Result<R>;
  const std::array<TypeCode, sizeof...(A)> codes{detail::Arg<A>::code()...};
  KSFunction f = findCallable(nullptr, module, declaration, codes, typeCodeOf<typename Res::C>());
  auto fn = reinterpret_cast<typename Res::C (*)(typename detail::Arg<A>::C...)>(f);
  if constexpr (std::is_void_v<R>) {
    fn(detail::Arg<A>::pass(std::forward<A>(args))...);
  } else {
    return Res::adopt(fn(detail::Arg<A>::pass(std::forward<A>(args))...));
  }
}

template <class T>
T Host::get(KSObject self, std::string_view property) {
  using Res = detail::Result<T>;
  const RegisteredMember* m = nullptr;
  void* field = nullptr;
  checkProperty(self, property, typeCodeOf<typename Res::C>(), false, &m, &field);
  if (m->plainField) {
    typename Res::C v;
    std::memcpy(&v, field, sizeof v);
    if constexpr (std::is_same_v<T, Ref>) return Ref::retain(v);
    else if constexpr (std::is_same_v<T, Str>) return Str::retain(v);
    else return v;
  }
  auto fn = reinterpret_cast<typename Res::C (*)(KSObject, intptr_t)>(m->function);
  return Res::adopt(fn(self, m->param));
}

template <class T>
void Host::set(KSObject self, std::string_view property, T value) {
  using A = detail::Arg<T>;
  const RegisteredMember* m = nullptr;
  void* field = nullptr;
  checkProperty(self, property, A::code(), true, &m, &field);
  auto v = A::pass(std::forward<T>(value));
  if (m->plainField) {
    std::memcpy(field, &v, sizeof v);
    return;
  }
  auto fn = reinterpret_cast<void (*)(KSObject, intptr_t, typename A::C)>(m->setter);
  fn(self, m->param, v);
}

}  // namespace ks::standin
