// The stand-in host's inner records, shared by its source files.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ks/standin/host.h"

namespace ks::standin::impl {

// mingw's own printf (C99 formats such as %zu) where the build asks for it.
#ifdef __MINGW_PRINTF_FORMAT
#define KS_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define KS_PRINTF_FORMAT printf
#endif
[[noreturn]] void die(const char* format, ...) __attribute__((format(KS_PRINTF_FORMAT, 1, 2)));

constexpr size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

enum class Kind : uint8_t { Plugin, FolderItem, Delegate, Array, MemoryBlock };

constexpr uint32_t kLiveMagic = 0x4B534F42u;  // "KSOB"
constexpr uint32_t kDeadMagic = 0x4B53444Fu;  // released: kept a while to catch late use
constexpr uint32_t kStringMagic = 0x4B535354u;
constexpr uint32_t kDeadStringMagic = 0x4B534453u;
constexpr uint32_t kConversionMagic = 0x4B53434Eu;

// The host's part of every object, just before the body the KSObject points at.
struct ObjectHeader {
  uint32_t magic;
  Kind kind;
  bool dying;                  // finalisers running
  int32_t refs;
  uint64_t hostSerial;         // which Host made it
  const RegisteredClass* cls;  // plugin objects and FolderItems
  ObjectHeader* prev;
  ObjectHeader* next;
  size_t bodySize;
  void (*destroyBody)(void* body);  // host kinds with C++ members
};

constexpr size_t kHeaderSpan = roundUp(sizeof(ObjectHeader), alignof(std::max_align_t));
// Plugin objects start with a host area, as real host objects do, so a plugin
// that takes the object pointer for its data is caught rather than lucky.
constexpr size_t kPluginHostArea = 2 * sizeof(void*);

inline ObjectHeader* headerOf(KSObject o) {
  return reinterpret_cast<ObjectHeader*>(reinterpret_cast<char*>(o) - kHeaderSpan);
}
inline char* bodyOf(ObjectHeader* h) { return reinterpret_cast<char*>(h) + kHeaderSpan; }
inline KSObject objectOf(ObjectHeader* h) { return reinterpret_cast<KSObject>(bodyOf(h)); }

struct StringRec {
  uint32_t magic;
  int32_t refs;
  uint32_t encoding;
  uint32_t size;  // bytes, without the terminator
  uint64_t hostSerial;
  StringRec* prev;
  StringRec* next;
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  std::string_view view() { return {bytes(), size}; }
};

struct ConversionRec {
  uint32_t magic;
  ConversionRec* prev;
  ConversionRec* next;
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};

// What a FolderItem holds: its path as bytes, and the sorted listing the last
// "Count" or "Item" read, reused while the folder is unchanged.
struct FolderBody {
  std::string path;
  std::vector<std::string> listing;
  bool listed = false;
  uint64_t listingKey[4] = {};
};

struct DelegateBody {
  Host::ProgressFn fn;
};

// A member the typed call layer has found, with its declared types worked
// out: what a real host settles once, when it compiles the call.
struct Resolution {
  const RegisteredMember* member = nullptr;
  const RegisteredClass* owner = nullptr;  // declares the member; null for a module's method
  std::vector<TypeCode> params;            // a method's parameters, as declared
  TypeCode type;                           // a method's result (none: no result), a property's type
};

// Where a member was looked for: the object's class or the module, and the
// declaration text (methods) or name (properties). A stored key's text views
// the member's own declaration, which lives as long as the registration.
struct ResolutionKey {
  const void* scope;
  bool property;
  std::string_view text;
  bool operator==(const ResolutionKey&) const = default;
};

struct ResolutionKeyHash {
  size_t operator()(const ResolutionKey& k) const noexcept {
    return std::hash<std::string_view>{}(k.text) ^
           (std::hash<const void*>{}(k.scope) * 2 + (k.property ? 1 : 0));
  }
};

}  // namespace ks::standin::impl

namespace ks::standin {

using impl::ConversionRec;
using impl::FolderBody;
using impl::ObjectHeader;
using impl::StringRec;

struct Host::Impl {
  HostOptions options;
  uint64_t serial = 0;
  std::thread::id thread;
  std::vector<std::string> errors;
  int32_t structureVersion = 0;

  // Registrations.
  std::vector<RegisteredModule> modules;
  std::vector<std::unique_ptr<RegisteredClass>> classStore;
  std::vector<const RegisteredClass*> classes;
  std::unordered_map<std::string, RegisteredClass*> byQualified;  // "Module.Class"
  std::unordered_map<std::string, RegisteredClass*> byPlain;      // registered on its own
  std::unordered_map<std::string, RegisteredClass*> moduleByPlain;  // first module class of a name
  RegisteredClass folderClass;  // the host's FolderItem, members as the version has them
  // The typed call layer's finds, by scope and text; forgotten whenever a
  // registration changes what a name or a type means (or moves a module).
  std::unordered_map<impl::ResolutionKey, impl::Resolution, impl::ResolutionKeyHash> resolutions;
  // The latest finds by where their text lay: callers name members with
  // literals, so the same pointer comes back; the text is still compared.
  struct RecentFind {
    const void* scope = nullptr;
    const char* text = nullptr;
    size_t size = 0;
    bool property = false;
    const impl::Resolution* found = nullptr;
  };
  std::array<RecentFind, 64> recentFinds{};

  // Objects, strings and conversions alive, each on an intrusive list.
  ObjectHeader* objects = nullptr;
  int64_t objectCount = 0;
  std::deque<ObjectHeader*> deadObjects;
  StringRec* strings = nullptr;
  int64_t stringCount = 0;
  std::deque<StringRec*> deadStrings;
  ConversionRec* conversions = nullptr;
  int64_t conversionCount = 0;

  // FolderItem failures, paths lexically normalised.
  std::vector<std::pair<std::string, std::string>> failures;

  // The host thread's queue.
  std::mutex queueMutex;
  std::condition_variable queueSignal;
  std::deque<std::function<void()>> queue;
  std::vector<std::function<void()>> yieldHooks;
  bool inYieldHooks = false;
  int64_t yields = 0;

  // Helpers shared by the source files.
  ObjectHeader* header(KSObject o, const char* fn);
  // Dies when the memory cannot be had, unless `mayFail` (then nil).
  ObjectHeader* newObject(impl::Kind kind, const RegisteredClass* cls, size_t bodySize,
                          void (*destroyBody)(void*), bool mayFail = false);
  void lock(KSObject o, const char* fn);
  void unlock(KSObject o, const char* fn);
  StringRec* stringRec(KSString s, const char* fn);
  KSString newString(std::string_view bytes, uint32_t encoding);
  void unlockString(KSString s, const char* fn);
  FolderBody* folder(KSObject o, const char* fn);  // aborts unless a FolderItem
  bool failing(const FolderBody& f, std::string_view member) const;
  KSObject newFolderItem(std::string path);
  void buildFolderClass();
  void freeEverything();
  void forgetResolutions() {
    resolutions.clear();
    recentFinds.fill({});
  }
};

// The resolver has no context, so the host it serves is this one pointer.
extern std::atomic<Host*> currentHost;

// The resolver the plugins receive (resolver.cpp).
void* resolve(const char* name) noexcept;

// The current host for a host function: aborts when none lives or when it is
// called off the host thread.
Host::Impl& hostFor(const char* fn);
const char* objectName(const ObjectHeader* h);

// Registered classes by plain or qualified name; null when none.
RegisteredClass* lookUpClass(Host::Impl& h, std::string_view name);
// The method of that declaration in the class or its superclasses.
const RegisteredMember* findMethod(const RegisteredClass* c, std::string_view declaration,
                                   const RegisteredClass** owner);

// Text conversions.
bool convertText(std::string_view bytes, uint32_t from, uint32_t to, std::string& out);

// Host functions implemented in the other source files, for the resolver.
namespace fns {
void registerPluginVersion(int32_t version) noexcept;
double getRBVersion() noexcept;
void registerClass(KSClassDefinition* def) noexcept;
void registerModule(KSModuleDefinition* def) noexcept;
KSClassRef objectType(const char* name) noexcept;
bool getPropString(KSObject o, const char* name, KSString* out) noexcept;
bool getPropBool(KSObject o, const char* name, bool* out) noexcept;
bool getPropInteger(KSObject o, const char* name, intptr_t* out) noexcept;
bool getPropInt(KSObject o, const char* name, int32_t* out) noexcept;
KSString buildString(const char* bytes, int32_t count, uint32_t encoding) noexcept;
bool stringData(KSString s, uint32_t encoding, StringData* out) noexcept;
void disposeStringData(StringData* data) noexcept;
const char* cString(KSString s) noexcept;
void unlockString(KSString s) noexcept;
int32_t compareStrings(KSString a, KSString b) noexcept;
KSString addStrings(KSString a, KSString b) noexcept;
KSFunction globalMethod(const char* module, const char* declaration) noexcept;
KSObject createInstance(KSClassRef ref) noexcept;
void* pluginData(KSObject object, KSClassRef ref) noexcept;
void lockObject(KSObject o) noexcept;
void unlockObject(KSObject o) noexcept;
KSFunction loadObjectMethod(KSObject object, const char* declaration) noexcept;
void invokeProgress(KSObject delegate, KSString fileName, uint64_t current, uint64_t total,
                    bool* cancel) noexcept;
ProgressInvoker delegateInvoker(KSObject delegate) noexcept;
void yieldToRB() noexcept;
void postTask(void (*task)(void*), void* context) noexcept;
}  // namespace fns

}  // namespace ks::standin
