// The stand-in host: the object model, delegates, arrays and the host thread's
// queue.
#include "ks/standin/host.h"


#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "file_system.h"
#include "internal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KS_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KS_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KS_POISON(p, n) ((void)(p), (void)(n))
#define KS_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace ks::standin {

namespace impl {

// Stdout is flushed first so output written before the failure is not lost in the abort, which
// flushes nothing itself. The call never returns, and callers lean on that: classFromRef, for one,
// ends in it without a return value.
void die(const char* format, ...) {
  std::fflush(stdout);
  std::fputs("ks stand-in host: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace impl

using impl::die;
using impl::Kind;

// Set by the Host constructor and cleared as the last act of its destructor, so references can
// still be released while a Host is being torn down.
std::atomic<Host*> currentHost{nullptr};

namespace {

// Counts from 1, so a host's serial never equals the 0 that a zeroed header or a fresh Impl holds.
std::atomic<uint64_t> nextSerial{1};

// How many dead objects stay allocated. The 8193rd death frees the oldest one, after which a late
// use of that one can no longer be named.
constexpr size_t kObjectQuarantine = 8192;

}  // namespace

// The name passed in serves only the message. The object lists, reference counts and class tables
// have no lock of their own, so this thread check is what keeps them to one thread.
Host::Impl& hostFor(const char* fn) {
  Host* h = currentHost.load(std::memory_order_acquire);
  if (!h) die("%s called with no host alive", fn);
  Host::Impl& i = h->internals();
  if (std::this_thread::get_id() != i.thread)
    die("%s called off the host thread (only KSHostPostTask may be)", fn);
  return i;
}

// Also called for dead objects while they are in quarantine: it reads only the header, which is
// never poisoned, and the class record, which the host still owns.
const char* objectName(const ObjectHeader* h) {
  switch (h->kind) {
    case Kind::Plugin: return h->cls ? h->cls->qualifiedName.c_str() : "plugin";
    case Kind::FolderItem: return "FolderItem";
    case Kind::Delegate: return "ProgressDelegate";
    case Kind::Array: return "array";
    case Kind::MemoryBlock: return "MemoryBlock";
  }
  return "object";
}

// --- Objects ---

ObjectHeader* Host::Impl::header(KSObject o, const char* fn) {
  if (!o) die("%s: nil object", fn);
  // This only steps back by the header's span. Nothing read from there means anything until the
  // magic has been checked, so the checks below must come before other uses.
  ObjectHeader* h = impl::headerOf(o);
  // Tested ahead of the live magic so that a released object gets its own message with its kind,
  // not the vaguer "not a host object".
  if (h->magic == impl::kDeadMagic)
    die("%s: a %s object was used after its last reference was released", fn, objectName(h));
  if (h->magic != impl::kLiveMagic) die("%s: %p is not a host object", fn, static_cast<void*>(o));
  if (h->hostSerial != serial) die("%s: the %s object belongs to another host", fn, objectName(h));
  return h;
}

// The new object carries one reference, which belongs to the caller; wrap it with Ref::adopt, not
// Ref::retain, or the count ends one too high.
ObjectHeader* Host::Impl::newObject(Kind kind, const RegisteredClass* cls, size_t bodySize,
                                    void (*destroyBody)(void*), bool mayFail) {
  // calloc leaves the body zeroed, and zeroedMemoryBlock and the plugins' class data get their
  // zeros from here. At least one byte is asked for, so the body pointer lies inside the
  // allocation even for an empty body.
  auto* h = static_cast<ObjectHeader*>(std::calloc(1, impl::kHeaderSpan + std::max<size_t>(bodySize, 1)));
  if (!h && mayFail) return nullptr;
  if (!h) die("out of memory for an object of %zu bytes", bodySize);
  h->magic = impl::kLiveMagic;
  h->kind = kind;
  h->refs = 1;
  h->hostSerial = serial;
  h->cls = cls;
  h->bodySize = bodySize;
  h->destroyBody = destroyBody;
  // Goes to the front of the list. The zeroed header already has a null prev, which is how unlock
  // recognises the head.
  h->next = objects;
  if (objects) objects->prev = h;
  objects = h;
  ++objectCount;
  return h;
}

void Host::Impl::lock(KSObject o, const char* fn) {
  ObjectHeader* h = header(o, fn);
  // Once the finalisers run the object is going to be destroyed whatever the count says, so a new
  // reference would outlive it.
  if (h->dying) die("%s: a %s object was retained while its finalisers ran", fn, objectName(h));
  ++h->refs;
}

void Host::Impl::unlock(KSObject o, const char* fn) {
  ObjectHeader* h = header(o, fn);
  // While the finalisers run the count is 0 and the magic still live, so a finaliser that releases
  // its own object stops here instead of starting the destruction again.
  if (h->dying || h->refs <= 0)
    die("%s: the reference count of a %s object dropped below zero (released once too often)", fn,
        objectName(h));
  // With two references the first release leaves 1 and returns; the second reaches 0 and falls
  // through to the destruction.
  if (--h->refs > 0) return;
  // Must be set before the finalisers run, since lock and unlock test it. The magic stays live
  // until later, so a finaliser can still fetch its data through pluginData.
  h->dying = true;
  if (h->kind == Kind::Plugin) {
    // From the object's own class up to the base, the reverse of createPlugin, so a subclass
    // finaliser still finds its superclass's data intact.
    for (const RegisteredClass* c = h->cls; c; c = c->super)
      if (c->definition && c->definition->finalizer) c->definition->finalizer(o);
  } else if (h->destroyBody) {
    // Runs the C++ destructor of a host-made body, such as the std::function in a delegate. The
    // memory itself is kept.
    h->destroyBody(impl::bodyOf(h));
  }
  // An object without a predecessor is the head of the list, so the head pointer moves on instead.
  if (h->prev) h->prev->next = h->next;
  else objects = h->next;
  if (h->next) h->next->prev = h->prev;
  --objectCount;
  // Kept a while with its body poisoned, so a late release is named rather
  // than landing in freed memory.
  h->magic = impl::kDeadMagic;
  // Only the body is poisoned. The header has to stay readable, because header() reads the magic
  // and the kind from it to report a late use.
  KS_POISON(impl::bodyOf(h), std::max<size_t>(h->bodySize, 1));
  deadObjects.push_back(h);
  // The queue is in order of death, so the front is the object that has been dead longest.
  if (deadObjects.size() > kObjectQuarantine) {
    ObjectHeader* old = deadObjects.front();
    deadObjects.pop_front();
    // The poison was laid by hand, so it is lifted by hand over the same range before the
    // allocator gets the block back.
    KS_UNPOISON(impl::bodyOf(old), std::max<size_t>(old->bodySize, 1));
    std::free(old);
  }
}

void Host::Impl::freeEverything() {
  // Leaks were counted; what is left is freed without finalisers so the
  // process ends clean.
  while (objects) {
    ObjectHeader* h = objects;
    // The list moves on before the block is freed, because the link lies inside it.
    objects = h->next;
    // Plugin finalisers are skipped, but host bodies with C++ members still need their destructor,
    // or what those members own would leak.
    if (h->kind != Kind::Plugin && h->destroyBody) h->destroyBody(impl::bodyOf(h));
    std::free(h);
  }
  // These bodies were already destroyed in unlock, so running destroyBody again would destroy them
  // twice; only poison and memory are left to deal with.
  for (ObjectHeader* h : deadObjects) {
    KS_UNPOISON(impl::bodyOf(h), std::max<size_t>(h->bodySize, 1));
    std::free(h);
  }
  deadObjects.clear();
  while (strings) {
    StringRec* s = strings;
    strings = s->next;
    std::free(s);
  }
  for (StringRec* s : deadStrings) {
    // The range takes in the terminator as well as the text, which size alone leaves out.
    KS_UNPOISON(s->bytes(), s->size + 2);
    std::free(s);
  }
  deadStrings.clear();
  while (conversions) {
    ConversionRec* c = conversions;
    conversions = c->next;
    std::free(c);
  }
  objectCount = stringCount = conversionCount = 0;
}

namespace {

// Compares the reference with the address of each registered class and never follows it first, so
// a stray pointer ends in a message and not in a wild read.
RegisteredClass* classFromRef(Host::Impl& h, KSClassRef ref, const char* fn) {
  if (!ref) die("%s: nil class reference", fn);
  for (const RegisteredClass* c : h.classes)
    if (reinterpret_cast<KSClassRef>(const_cast<RegisteredClass*>(c)) == ref)
      return const_cast<RegisteredClass*>(c);
  die("%s: %p is not a class reference of this host", fn, static_cast<void*>(ref));
}

KSObject createPlugin(Host::Impl& h, const RegisteredClass* c) {
  // A class's data lies after that of its superclasses, so the end of the last class's data is the
  // size of the whole body. With data at byte 40 and 8 bytes of it, the body is 48 bytes.
  ObjectHeader* o = h.newObject(Kind::Plugin, c, c->dataOffset + c->dataSize, nullptr);
  // Filled with a non-zero pattern after the zeroing, so a plugin that reads its fields straight
  // from the object pointer sees odd values and not plausible zeros.
  std::memset(impl::bodyOf(o), 0xA5, impl::kPluginHostArea);
  // Initialisers from the base class down.
  std::vector<const RegisteredClass*> chain;
  for (const RegisteredClass* k = c; k; k = k->super) chain.push_back(k);
  KSObject obj = impl::objectOf(o);
  // The chain was gathered from the class upwards, so walking it backwards starts at the base. A
  // subclass initialiser can then rely on its superclass's data being set up.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if ((*it)->definition->initializer) (*it)->definition->initializer(obj);
  return obj;
}

// Classes are compared by address, not by name. Delegates, arrays and memory blocks carry no class
// and are never instances.
bool instanceOf(const ObjectHeader* o, const RegisteredClass* c) {
  if (o->kind != Kind::Plugin && o->kind != Kind::FolderItem) return false;
  for (const RegisteredClass* k = o->cls; k; k = k->super)
    if (k == c) return true;
  return false;
}

}  // namespace

namespace fns {

// The caller owns the one reference of the new object. A nil class reference gives nil, while an
// unknown one aborts in classFromRef.
KSObject createInstance(KSClassRef ref) noexcept {
  Host::Impl& h = hostFor("CreateInstance");
  if (!ref) return nullptr;
  return createPlugin(h, classFromRef(h, ref, "CreateInstance"));
}

void* pluginData(KSObject object, KSClassRef ref) noexcept {
  Host::Impl& h = hostFor("PluginGetPluginData");
  if (!object) return nullptr;
  ObjectHeader* o = h.header(object, "PluginGetPluginData");
  // The common case first: the class is in the object's own chain.
  if (ref && (o->kind == Kind::Plugin))
    for (const RegisteredClass* k = o->cls; k; k = k->super)
      if (reinterpret_cast<KSClassRef>(const_cast<RegisteredClass*>(k)) == ref)
        return impl::bodyOf(o) + k->dataOffset;
  // Only a nil reference, an unknown one or a class outside the object's chain gets this far. The
  // first two abort inside classFromRef, so the message below has a real class to name.
  RegisteredClass* c = classFromRef(h, ref, "PluginGetPluginData");
  if (!instanceOf(o, c) || o->kind != Kind::Plugin)
    die("PluginGetPluginData: a %s object is not an instance of %s or a subclass", objectName(o),
        c->qualifiedName.c_str());
  return impl::bodyOf(o) + c->dataOffset;
}

void lockObject(KSObject o) noexcept { hostFor("REALLockObject").lock(o, "REALLockObject"); }
void unlockObject(KSObject o) noexcept { hostFor("REALUnlockObject").unlock(o, "REALUnlockObject"); }


KSFunction loadObjectMethod(KSObject object, const char* declaration) noexcept {
  Host::Impl& h = hostFor("REALLoadObjectMethod");
  if (!object || !declaration) return nullptr;
  ObjectHeader* o = h.header(object, "REALLoadObjectMethod");
  // The other kinds have no class to search, so they answer nil like a method that is not
  // declared.
  if (o->kind != Kind::Plugin && o->kind != Kind::FolderItem) return nullptr;
  const RegisteredMember* m = findMethod(o->cls, declaration, nullptr);
  return m ? m->function : nullptr;
}

// --- Delegates ---

void invokeProgress(KSObject delegate, KSString fileName, uint64_t current, uint64_t total,
                    bool* cancel) noexcept {
  Host::Impl& h = hostFor("ProgressInvoker");
  ObjectHeader* o = h.header(delegate, "ProgressInvoker");
  if (o->kind != Kind::Delegate) die("ProgressInvoker: called with a %s object, not a delegate", objectName(o));
  if (!cancel) die("ProgressInvoker: no cancel Boolean");
  StringRec* r = h.stringRec(fileName, "ProgressInvoker");
  std::string name;
  // If the name cannot be converted to UTF-8 the delegate gets its raw bytes. A nil name arrives
  // as an empty string.
  if (r && !convertText(r->view(), r->encoding, KS_ENCODING_UTF8, name)) name.assign(r->view());
  auto* body = reinterpret_cast<impl::DelegateBody*>(impl::bodyOf(o));
  // An exception must not cross into the plugin that made the call, and noexcept would end the
  // process without a word; catching it here keeps its message.
  try {
    body->fn(name, current, total, *cancel);
  } catch (const std::exception& e) {
    die("ProgressInvoker: the delegate threw: %s", e.what());
  } catch (...) {
    die("ProgressInvoker: the delegate threw");
  }
}

// One function serves all delegates, as the delegate is passed to it again as the first argument.
// Nil and objects of other kinds give null.
ProgressInvoker delegateInvoker(KSObject delegate) noexcept {
  Host::Impl& h = hostFor("PluginGetDelegateInvoker");
  if (!delegate) return nullptr;
  ObjectHeader* o = h.header(delegate, "PluginGetDelegateInvoker");
  return o->kind == Kind::Delegate ? &invokeProgress : nullptr;
}

// --- The host thread ---

void yieldToRB() noexcept {
  Host* host = currentHost.load(std::memory_order_acquire);
  // Aborts when no host is alive, so the pointer loaded above is known to be non-null before it is
  // used.
  Host::Impl& h = hostFor("REALYieldToRB");
  ++h.yields;
  host->runPending();
  // A hook that yields again still gets the queue run, but not the hooks, which would otherwise
  // call each other without end.
  if (h.inYieldHooks) return;
  h.inYieldHooks = true;
  // Hooks may add hooks; index so the vector can grow while they run.
  for (size_t i = 0; i < h.yieldHooks.size(); ++i) {
    // Copied before the call: a hook that adds hooks may move the vector's storage, and one that
    // clears them destroys its own entry while it is running.
    auto hook = h.yieldHooks[i];
    hook();
  }
  h.inYieldHooks = false;
}

// Does not go through hostFor, which would refuse other threads. The context is only carried
// along, so it must stay valid until the host thread has run the task.
void postTask(void (*task)(void*), void* context) noexcept {
  Host* host = currentHost.load(std::memory_order_acquire);
  if (!host) die("KSHostPostTask called with no host alive");
  if (!task) die("KSHostPostTask: nil task");
  host->post([task, context] { task(context); });
}

}  // namespace fns


// The class itself is searched before its superclasses, so an override wins. The text must match
// the stored declaration exactly, and the owner is written only on a hit.
const RegisteredMember* findMethod(const RegisteredClass* c, std::string_view declaration,
                                   const RegisteredClass** owner) {
  for (; c; c = c->super)
    for (const RegisteredMember& m : c->methods)
      if (m.decl.text == declaration) {
        if (owner) *owner = c;
        return &m;
      }
  return nullptr;
}

// --- Host ---

Host::Host(HostOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->serial = nextSerial.fetch_add(1);
  // Whichever thread constructs the Host becomes the host thread that hostFor insists on.
  impl_->thread = std::this_thread::get_id();
  Host* expected = nullptr;
  // Test and store are one atomic step, so of two threads that construct a Host at once only one
  // can succeed.
  if (!currentHost.compare_exchange_strong(expected, this))
    die("a second Host was created while one is alive; one host is active at a time");
  impl_->buildFolderClass();
}

Host::~Host() {
  // Work and hooks may hold references: drop them while the host can take them back.
  std::deque<std::function<void()>> pending;
  {
    std::lock_guard<std::mutex> g(impl_->queueMutex);
    // Taken out under the lock but destroyed after it is released: a task's destructor may run
    // other code, and if that posted work it would wait for this same mutex.
    pending.swap(impl_->queue);
  }
  pending.clear();
  impl_->yieldHooks.clear();
  impl_->freeEverything();
  // Comes last because releasing a Ref goes through hostFor, which needs the host. A Ref that
  // still holds an object after this point aborts when it is released.
  currentHost.store(nullptr, std::memory_order_release);
}

// Unlike hostFor this does not check the thread.
Host& Host::current() {
  Host* h = currentHost.load(std::memory_order_acquire);
  if (!h) die("Host::current: no host alive");
  return *h;
}

const HostOptions& Host::options() const noexcept { return impl_->options; }
KSResolver Host::resolver() const noexcept { return &resolve; }

bool Host::load(const std::filesystem::path& library) {
  // A plugin's main returns nothing here, so success is judged by whether the error list grew:
  // from 2 entries to 3 means false. What did register before or after the error stays registered.
  size_t errorsBefore = impl_->errors.size();
  // Kept loaded for the life of the process, as a real host keeps its plugins.
  std::string why;
  auto main = reinterpret_cast<KSPluginMain>(fsys::loadPluginMain(library, why));
  if (!main) {
    impl_->errors.push_back(why);
    return false;
  }
  impl_->structureVersion = 0;  // what this plugin says, not an earlier one
  main(&resolve);
  return impl_->errors.size() == errorsBefore;
}

const std::vector<std::string>& Host::errors() const noexcept { return impl_->errors; }
int32_t Host::pluginStructureVersion() const noexcept { return impl_->structureVersion; }
const std::vector<RegisteredModule>& Host::modules() const noexcept { return impl_->modules; }
const std::vector<const RegisteredClass*>& Host::classes() const noexcept { return impl_->classes; }

const RegisteredClass* Host::findClass(std::string_view name) const noexcept {
  // The host's own class is in none of the lookup tables, and registration refuses its name, so it
  // is answered here.
  if (name == "FolderItem") return &impl_->folderClass;
  return lookUpClass(*impl_, name);
}

const RegisteredModule* Host::findModule(std::string_view name) const noexcept {
  for (const RegisteredModule& m : impl_->modules)
    if (m.name == name) return &m;
  return nullptr;
}

// Splits at the last dot, so "Module.Class.Color" is the enumeration Color of Module.Class. A
// class of the owner's name is preferred to a module, and a name without a dot finds nothing.
std::optional<int64_t> Host::enumValue(std::string_view enumeration,
                                      std::string_view entry) const noexcept {
  size_t dot = enumeration.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view owner = enumeration.substr(0, dot), name = enumeration.substr(dot + 1);
  const std::vector<EnumDeclaration>* enums = nullptr;
  if (const RegisteredClass* c = findClass(owner)) enums = &c->enums;
  else if (const RegisteredModule* m = findModule(owner)) enums = &m->enums;
  if (!enums) return std::nullopt;
  for (const EnumDeclaration& e : *enums)
    if (e.name == name)
      for (const EnumEntry& k : e.entries)
        if (k.name == entry) return k.value;
  return std::nullopt;
}

// Looks only among registered classes, so "FolderItem" throws here although findClass knows it.
Ref Host::create(std::string_view className) {
  const RegisteredClass* c = lookUpClass(*impl_, className);
  if (!c) throw CallError("create: no class \"" + std::string(className) + "\"");
  return Ref::adopt(createPlugin(*impl_, c));
}

int64_t Host::liveObjects() const noexcept { return impl_->objectCount; }
int64_t Host::liveStrings() const noexcept { return impl_->stringCount; }
int64_t Host::liveConversions() const noexcept { return impl_->conversionCount; }

// Nil counts as 0, but a released object aborts in header() and does not report 0.
int32_t Host::refCount(KSObject o) const noexcept { return o ? impl_->header(o, "refCount")->refs : 0; }

const RegisteredClass* Host::classOf(KSObject o) const noexcept {
  return o ? impl_->header(o, "classOf")->cls : nullptr;
}

bool Host::isA(KSObject o, std::string_view className) const noexcept {
  if (!o) return false;
  const RegisteredClass* c = findClass(className);
  return c && instanceOf(impl_->header(o, "isA"), c);
}

// The forgiving twin of pluginData: a wrong class or kind gives null and no abort.
void* Host::classData(KSObject o, std::string_view className) const noexcept {
  if (!o) return nullptr;
  ObjectHeader* h = impl_->header(o, "classData");
  const RegisteredClass* c = lookUpClass(*impl_, className);
  if (!c || h->kind != Kind::Plugin || !instanceOf(h, c)) return nullptr;
  return impl::bodyOf(h) + c->dataOffset;
}

Str Host::string(std::string_view bytes, uint32_t encoding) {
  return Str::adopt(impl_->newString(bytes, encoding));
}

Ref Host::progressDelegate(ProgressFn fn) {
  ObjectHeader* o = impl_->newObject(Kind::Delegate, nullptr, sizeof(impl::DelegateBody), [](void* b) {
    // The body is raw calloc memory, so free alone would never run the destructor of the stored
    // function.
    static_cast<impl::DelegateBody*>(b)->~DelegateBody();
  });
  // The zeroed bytes are not a std::function yet; placement new makes them one before anybody can
  // call or release the delegate.
  new (impl::bodyOf(o)) impl::DelegateBody{std::move(fn)};
  return Ref::adopt(impl::objectOf(o));
}

Ref Host::uint8Array(std::vector<uint8_t> values) {
  // The view holds its size as an int32_t, so a larger count could not be stored.
  if (values.size() > INT32_MAX) throw CallError("uint8Array: too many elements");
  // View and elements share one allocation. Rounding up keeps the elements aligned for any type:
  // with an alignment of 16, a view of 9 to 16 bytes puts them at byte 16.
  constexpr size_t at = impl::roundUp(sizeof(KSArrayView), alignof(std::max_align_t));
  ObjectHeader* o = impl_->newObject(Kind::Array, nullptr, at + values.size(), nullptr);
  char* body = impl::bodyOf(o);
  auto* view = reinterpret_cast<KSArrayView*>(body);
  view->size = static_cast<int32_t>(values.size());
  view->elements = body + at;
  // The data pointer of an empty vector may be null, which memcpy does not accept even for zero
  // bytes.
  if (!values.empty()) std::memcpy(body + at, values.data(), values.size());
  return Ref::adopt(impl::objectOf(o));
}

Ref Host::memoryBlock(std::vector<uint8_t> bytes) {
  if (bytes.size() > INT32_MAX) throw CallError("memoryBlock: too large");
  constexpr size_t at = impl::roundUp(sizeof(KSMemoryBlockView), alignof(std::max_align_t));
  ObjectHeader* o = impl_->newObject(Kind::MemoryBlock, nullptr, at + bytes.size(), nullptr);
  char* body = impl::bodyOf(o);
  auto* view = reinterpret_cast<KSMemoryBlockView*>(body);
  view->size = static_cast<int32_t>(bytes.size());
  view->data = body + at;
  if (!bytes.empty()) std::memcpy(body + at, bytes.data(), bytes.size());
  return Ref::adopt(impl::objectOf(o));
}

// Reports a size that is too large or memory that cannot be had with an empty Ref, where
// memoryBlock throws or aborts. The zeros come from newObject's calloc.
Ref Host::zeroedMemoryBlock(size_t size) {
  if (size > INT32_MAX) return {};
  constexpr size_t at = impl::roundUp(sizeof(KSMemoryBlockView), alignof(std::max_align_t));
  ObjectHeader* o = impl_->newObject(Kind::MemoryBlock, nullptr, at + size, nullptr, true);
  if (!o) return {};
  char* body = impl::bodyOf(o);
  auto* view = reinterpret_cast<KSMemoryBlockView*>(body);
  view->size = static_cast<int32_t>(size);
  view->data = body + at;
  return Ref::adopt(impl::objectOf(o));
}

void Host::post(std::function<void()> work) {
  // Signal while holding the lock: once the host thread has taken the work it
  // may end the Host, so a poster must not touch it after unlocking.
  Impl& impl = *impl_;
  std::lock_guard<std::mutex> g(impl.queueMutex);
  impl.queue.push_back(std::move(work));
  impl.queueSignal.notify_all();
}

size_t Host::runPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> g(impl_->queueMutex);
    // The swap lets the work run without the lock, so a task may post more without blocking on
    // itself. If a task runs the queue again, the newer work runs before the rest of this batch.
    batch.swap(impl_->queue);
  }
  // Work posted while this batch runs waits for the next call.
  for (auto& work : batch) work();
  return batch.size();
}

bool Host::waitUntil(const std::function<bool()>& done, double timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeoutSeconds));
  for (;;) {
    runPending();
    // Tested after the queue has run and before the clock, so even a timeout of 0 runs the pending
    // work once and a condition met at the last moment still counts.
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    // Woken by new work, or every few milliseconds for a condition that
    // another thread makes true without posting.
    std::unique_lock<std::mutex> g(impl_->queueMutex);
    // Checked under the mutex that posters hold, so work posted since runPending is seen here and
    // not slept through. A 12 ms timeout sleeps at most about 5, 5 and 2 ms. The lock ends with
    // this pass, before runPending takes it again.
    if (impl_->queue.empty())
      impl_->queueSignal.wait_until(g, std::min(deadline, Clock::now() + std::chrono::milliseconds(5)));
  }
}

int64_t Host::yieldCount() const noexcept { return impl_->yields; }
// Hooks run in the order they were added, after the queued work of each outermost yield, and stay
// until cleared.
void Host::onYield(std::function<void()> work) { impl_->yieldHooks.push_back(std::move(work)); }
void Host::clearOnYield() { impl_->yieldHooks.clear(); }

}  // namespace ks::standin
