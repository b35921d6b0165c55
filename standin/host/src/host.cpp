// The stand-in host: the resolver, registration, the object model, delegates,
// arrays, the host thread's queue and the typed call layer.
#include "ks/standin/host.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "internal.h"
#include "ks/rawbitmap_abi.h"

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

namespace {

// The resolver has no context, so the host it serves is this one pointer.
std::atomic<Host*> currentHost{nullptr};
std::atomic<uint64_t> nextSerial{1};

constexpr size_t kObjectQuarantine = 8192;

}  // namespace

Host::Impl& hostFor(const char* fn) {
  Host* h = currentHost.load(std::memory_order_acquire);
  if (!h) die("%s called with no host alive", fn);
  Host::Impl& i = h->internals();
  if (std::this_thread::get_id() != i.thread)
    die("%s called off the host thread (only KSHostPostTask may be)", fn);
  return i;
}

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
  ObjectHeader* h = impl::headerOf(o);
  if (h->magic == impl::kDeadMagic)
    die("%s: a %s object was used after its last reference was released", fn, objectName(h));
  if (h->magic != impl::kLiveMagic) die("%s: %p is not a host object", fn, static_cast<void*>(o));
  if (h->hostSerial != serial) die("%s: the %s object belongs to another host", fn, objectName(h));
  return h;
}

ObjectHeader* Host::Impl::newObject(Kind kind, const RegisteredClass* cls, size_t bodySize,
                                    void (*destroyBody)(void*)) {
  auto* h = static_cast<ObjectHeader*>(std::calloc(1, impl::kHeaderSpan + std::max<size_t>(bodySize, 1)));
  if (!h) die("out of memory for an object of %zu bytes", bodySize);
  h->magic = impl::kLiveMagic;
  h->kind = kind;
  h->refs = 1;
  h->hostSerial = serial;
  h->cls = cls;
  h->bodySize = bodySize;
  h->destroyBody = destroyBody;
  h->next = objects;
  if (objects) objects->prev = h;
  objects = h;
  ++objectCount;
  return h;
}

void Host::Impl::lock(KSObject o, const char* fn) {
  ObjectHeader* h = header(o, fn);
  if (h->dying) die("%s: a %s object was retained while its finalisers ran", fn, objectName(h));
  ++h->refs;
}

void Host::Impl::unlock(KSObject o, const char* fn) {
  ObjectHeader* h = header(o, fn);
  if (h->dying || h->refs <= 0)
    die("%s: the reference count of a %s object dropped below zero (released once too often)", fn,
        objectName(h));
  if (--h->refs > 0) return;
  h->dying = true;
  if (h->kind == Kind::Plugin) {
    for (const RegisteredClass* c = h->cls; c; c = c->super)
      if (c->definition && c->definition->finalizer) c->definition->finalizer(o);
  } else if (h->destroyBody) {
    h->destroyBody(impl::bodyOf(h));
  }
  if (h->prev) h->prev->next = h->next;
  else objects = h->next;
  if (h->next) h->next->prev = h->prev;
  --objectCount;
  // Kept a while with its body poisoned, so a late release is named rather
  // than landing in freed memory.
  h->magic = impl::kDeadMagic;
  KS_POISON(impl::bodyOf(h), std::max<size_t>(h->bodySize, 1));
  deadObjects.push_back(h);
  if (deadObjects.size() > kObjectQuarantine) {
    ObjectHeader* old = deadObjects.front();
    deadObjects.pop_front();
    KS_UNPOISON(impl::bodyOf(old), std::max<size_t>(old->bodySize, 1));
    std::free(old);
  }
}

void Host::Impl::freeEverything() {
  // Leaks were counted; what is left is freed without finalisers so the
  // process ends clean.
  while (objects) {
    ObjectHeader* h = objects;
    objects = h->next;
    if (h->kind != Kind::Plugin && h->destroyBody) h->destroyBody(impl::bodyOf(h));
    std::free(h);
  }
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

// --- Registration ---

uint32_t alignData(uint32_t n) { return static_cast<uint32_t>(impl::roundUp(n, sizeof(void*))); }
#if defined(__i386__)
// The raw-bitmap filter base block (44 bytes) lies directly before its subclass's data.
static_assert(impl::roundUp(44, sizeof(void*)) == 44);
#endif

template <class Def>
bool parseMethods(Host::Impl& h, const std::string& owner, const Def* defs, uint32_t count,
                  std::vector<RegisteredMember>& out) {
  if (count && !defs) {
    h.errors.push_back(owner + ": method table missing");
    return false;
  }
  bool ok = true;
  for (uint32_t i = 0; i < count; ++i) {
    const KSMethodDefinition& m = defs[i];
    std::string why;
    if (!m.declaration) {
      h.errors.push_back(owner + ": method " + std::to_string(i + 1) + " has no declaration");
      ok = false;
      continue;
    }
    auto d = parseMethodDeclaration(m.declaration, &why);
    if (!d) {
      h.errors.push_back(owner + ": malformed method declaration: " + why);
      ok = false;
      continue;
    }
    if (!m.function) {
      h.errors.push_back(owner + ": method \"" + m.declaration + "\" has no function");
      ok = false;
      continue;
    }
    RegisteredMember r;
    r.decl = std::move(*d);
    r.flags = m.flags;
    r.function = m.function;
    out.push_back(std::move(r));
  }
  return ok;
}

bool parseProperties(Host::Impl& h, const std::string& owner, const KSPropertyDefinition* defs,
                     uint32_t count, uint32_t dataSize, bool hasData,
                     std::vector<RegisteredMember>& out) {
  if (count && !defs) {
    h.errors.push_back(owner + ": property table missing");
    return false;
  }
  bool ok = true;
  for (uint32_t i = 0; i < count; ++i) {
    const KSPropertyDefinition& p = defs[i];
    std::string why;
    std::optional<Declaration> d;
    if (!p.name || !p.type) why = "property " + std::to_string(i + 1) + " has no name or type";
    else d = parseProperty(p.name, p.type, &why);
    if (!d) {
      h.errors.push_back(owner + ": malformed property: " + why);
      ok = false;
      continue;
    }
    RegisteredMember r;
    r.decl = std::move(*d);
    r.flags = p.flags;
    r.function = p.getter;
    r.setter = p.setter;
    r.param = p.param;
    r.plainField = !p.getter;
    if (r.plainField) {
      // A field the host reads and writes itself must lie inside the class's data.
      auto t = builtinType(r.decl.resultType);
      size_t size = t && !r.decl.resultArray ? t->size : sizeof(void*);
      if (!hasData || p.param < 0 || static_cast<uint64_t>(p.param) + size > dataSize) {
        h.errors.push_back(owner + ": plain-field property " + r.decl.name + " at byte " +
                           std::to_string(p.param) + " lies outside the class's " +
                           std::to_string(dataSize) + " bytes");
        ok = false;
        continue;
      }
      if (p.setter) {
        h.errors.push_back(owner + ": plain-field property " + r.decl.name + " has a setter but no getter");
        ok = false;
        continue;
      }
    }
    out.push_back(std::move(r));
  }
  return ok;
}

bool parseConstants(Host::Impl& h, const std::string& owner, const KSConstantDefinition* defs,
                    uint32_t count, std::vector<ConstantDeclaration>& out) {
  bool ok = true;
  for (uint32_t i = 0; i < count; ++i) {
    std::string why;
    std::optional<ConstantDeclaration> k;
    if (!defs || !defs[i].declaration) why = "constant " + std::to_string(i + 1) + " missing";
    else k = parseConstant(defs[i].declaration, &why);
    if (!k) {
      h.errors.push_back(owner + ": malformed constant: " + why);
      ok = false;
      continue;
    }
    k->flags = defs[i].flags;
    out.push_back(std::move(*k));
  }
  return ok;
}

bool parseDelegates(Host::Impl& h, const std::string& owner, const KSDelegateDefinition* defs,
                    uint32_t count, std::vector<Declaration>& out) {
  bool ok = true;
  for (uint32_t i = 0; i < count; ++i) {
    std::string why;
    std::optional<Declaration> d;
    if (!defs || !defs[i].declaration) why = "delegate " + std::to_string(i + 1) + " missing";
    else d = parseMethodDeclaration(defs[i].declaration, &why);
    if (!d) {
      h.errors.push_back(owner + ": malformed delegate: " + why);
      ok = false;
      continue;
    }
    out.push_back(std::move(*d));
  }
  return ok;
}

bool parseEnums(Host::Impl& h, const std::string& owner, const KSEnumDefinition* defs, uint32_t count,
                std::vector<EnumDeclaration>& out) {
  bool ok = true;
  for (uint32_t i = 0; i < count; ++i) {
    const KSEnumDefinition* e = defs ? &defs[i] : nullptr;
    if (!e || !e->name || !isIdentifier(e->name)) {
      h.errors.push_back(owner + ": enumeration " + std::to_string(i + 1) + " has a malformed name");
      ok = false;
      continue;
    }
    EnumDeclaration d;
    d.name = e->name;
    d.type = e->type ? e->type : "";
    d.flags = e->flags;
    auto base = builtinType(d.type);
    if (!base || (base->kind != TypeCode::Kind::Signed && base->kind != TypeCode::Kind::Unsigned)) {
      h.errors.push_back(owner + ": enumeration " + d.name + " has type \"" + d.type +
                         "\", not an integer type");
      ok = false;
      continue;
    }
    if (e->entryCount && !e->entries) {
      h.errors.push_back(owner + ": enumeration " + d.name + " has no entry table");
      ok = false;
      continue;
    }
    bool entriesOk = true;
    for (uint32_t k = 0; k < e->entryCount; ++k) {
      std::string why;
      std::optional<EnumEntry> entry;
      if (!e->entries[k]) why = "entry " + std::to_string(k + 1) + " missing";
      else entry = parseEnumEntry(e->entries[k], &why);
      if (!entry) {
        h.errors.push_back(owner + ": enumeration " + d.name + ": malformed entry: " + why);
        entriesOk = false;
        continue;
      }
      d.entries.push_back(std::move(*entry));
    }
    if (!entriesOk) {
      ok = false;
      continue;
    }
    out.push_back(std::move(d));
  }
  return ok;
}

// Parses one class record; null (and errors) when any part is malformed.
std::unique_ptr<RegisteredClass> parseClass(Host::Impl& h, KSClassDefinition* def,
                                            const std::string& module) {
  if (!def) {
    h.errors.push_back("a nil class record was registered");
    return nullptr;
  }
  std::string name = def->name ? def->name : "";
  std::string owner = "class " + (module.empty() ? name : module + "." + name);
  if (!isIdentifier(name)) {
    h.errors.push_back("malformed class name \"" + name + "\"");
    return nullptr;
  }
  if (def->version != KS_PLUGIN_STRUCTURE_VERSION) {
    h.errors.push_back(owner + ": structure version " + std::to_string(def->version) + ", not " +
                       std::to_string(KS_PLUGIN_STRUCTURE_VERSION));
    return nullptr;
  }
  auto c = std::make_unique<RegisteredClass>();
  c->definition = def;
  c->name = name;
  c->moduleName = module;
  c->qualifiedName = module.empty() ? name : module + "." + name;
  c->superName = def->superName ? def->superName : "";
  c->dataSize = def->dataSize;
  c->interfaces = def->interfaces ? def->interfaces : "";
  c->flagsAtRegistration = def->flags;
  bool ok = parseProperties(h, owner, def->properties, def->propertyCount, def->dataSize, true, c->properties);
  ok &= parseMethods(h, owner, def->methods, def->methodCount, c->methods);
  ok &= parseProperties(h, owner + " (shared)", def->sharedProperties, def->sharedPropertyCount, 0, false,
                        c->sharedProperties);
  ok &= parseMethods(h, owner + " (shared)", def->sharedMethods, def->sharedMethodCount, c->sharedMethods);
  ok &= parseConstants(h, owner, def->constants, def->constantCount, c->constants);
  ok &= parseDelegates(h, owner, def->delegates, def->delegateCount, c->delegates);
  ok &= parseEnums(h, owner, def->enums, def->enumCount, c->enums);
  if (!ok) return nullptr;
  return c;
}

RegisteredClass* lookUpClass(Host::Impl& h, std::string_view name) {
  std::string key(name);
  if (name.find('.') != std::string_view::npos) {
    auto it = h.byQualified.find(key);
    return it == h.byQualified.end() ? nullptr : it->second;
  }
  if (auto it = h.byPlain.find(key); it != h.byPlain.end()) return it->second;
  // A module class answers to its plain name too, as Xojo code names it
  // without the module once the module is in scope.
  if (auto it = h.moduleByPlain.find(key); it != h.moduleByPlain.end()) return it->second;
  return nullptr;
}

bool resolveSuper(Host::Impl& h, RegisteredClass& c) {
  if (c.superName.empty()) return true;
  RegisteredClass* super = nullptr;
  if (!c.moduleName.empty() && c.superName.find('.') == std::string::npos) {
    auto it = h.byQualified.find(c.moduleName + "." + c.superName);
    if (it != h.byQualified.end()) super = it->second;
  }
  if (!super) super = lookUpClass(h, c.superName);
  if (!super) {
    h.errors.push_back("class " + c.qualifiedName + ": unknown superclass \"" + c.superName + "\"");
    return false;
  }
  for (const RegisteredClass* s = super; s; s = s->super)
    if (s == &c) {
      h.errors.push_back("class " + c.qualifiedName + ": its superclass chain loops");
      return false;
    }
  c.super = super;
  return true;
}

// Places the class's data after its superclass's (which is placed already)
// and writes what the host owes the record.
void place(RegisteredClass& c) {
  c.dataOffset = c.super ? alignData(c.super->dataOffset + c.super->dataSize)
                         : static_cast<uint32_t>(impl::kPluginHostArea);
  auto* def = const_cast<KSClassDefinition*>(c.definition);
  def->dataOffset = c.dataOffset;
  def->classRef = reinterpret_cast<KSClassRef>(&c);
}

bool nameTaken(Host::Impl& h, const RegisteredClass& c) {
  bool taken = c.moduleName.empty() ? h.byPlain.count(c.name) : h.byQualified.count(c.qualifiedName);
  if (taken) h.errors.push_back("class " + c.qualifiedName + " registered twice");
  if (c.name == "FolderItem" || c.name == "MemoryBlock" || c.name == "Object") {
    h.errors.push_back("class " + c.qualifiedName + " takes the name of a host class");
    return true;
  }
  return taken;
}

void addClass(Host::Impl& h, std::unique_ptr<RegisteredClass> c) {
  RegisteredClass* raw = c.get();
  if (raw->moduleName.empty()) {
    h.byPlain[raw->name] = raw;
  } else {
    h.byQualified[raw->qualifiedName] = raw;
    h.moduleByPlain.emplace(raw->name, raw);
  }
  h.classes.push_back(raw);
  h.classStore.push_back(std::move(c));
}

void unregister(Host::Impl& h, RegisteredClass* c) {
  if (c->moduleName.empty()) h.byPlain.erase(c->name);
  else {
    h.byQualified.erase(c->qualifiedName);
    auto it = h.moduleByPlain.find(c->name);
    if (it != h.moduleByPlain.end() && it->second == c) h.moduleByPlain.erase(it);
  }
  h.classes.erase(std::find(h.classes.begin(), h.classes.end(), c));
  auto it = std::find_if(h.classStore.begin(), h.classStore.end(),
                         [&](const auto& p) { return p.get() == c; });
  h.classStore.erase(it);
}

void registerPluginVersion(int32_t version) noexcept { hostFor("RegisterPluginVersion").structureVersion = version; }

double getRBVersion() noexcept { return hostFor("REALGetRBVersion").options.version; }

void registerClass(KSClassDefinition* def) noexcept {
  Host::Impl& h = hostFor("PluginRegisterClass");
  auto c = parseClass(h, def, {});
  if (!c || nameTaken(h, *c) || !resolveSuper(h, *c)) return;
  place(*c);
  addClass(h, std::move(c));
}

void registerModule(KSModuleDefinition* def) noexcept {
  Host::Impl& h = hostFor("PluginRegisterModule");
  if (!def) {
    h.errors.push_back("a nil module record was registered");
    return;
  }
  std::string name = def->name ? def->name : "";
  if (!isIdentifier(name)) {
    h.errors.push_back("malformed module name \"" + name + "\"");
    return;
  }
  if (def->version != KS_PLUGIN_STRUCTURE_VERSION) {
    h.errors.push_back("module " + name + ": structure version " + std::to_string(def->version) +
                       ", not " + std::to_string(KS_PLUGIN_STRUCTURE_VERSION));
    return;
  }
  for (const RegisteredModule& m : h.modules)
    if (m.name == name) {
      h.errors.push_back("module " + name + " registered twice");
      return;
    }
  RegisteredModule m;
  m.definition = def;
  m.name = name;
  m.interfaces = def->interfaces ? def->interfaces : "";
  std::string owner = "module " + name;
  bool ok = parseMethods(h, owner, def->methods, def->methodCount, m.methods);
  ok &= parseProperties(h, owner, def->properties, def->propertyCount, 0, false, m.properties);
  ok &= parseConstants(h, owner, def->constants, def->constantCount, m.constants);
  ok &= parseDelegates(h, owner, def->delegates, def->delegateCount, m.delegates);
  ok &= parseEnums(h, owner, def->enums, def->enumCount, m.enums);
  if (def->classCount && !def->classes) {
    h.errors.push_back(owner + ": class list missing");
    return;
  }
  if (!ok) return;
  // Every class of the module is known before superclasses are resolved, so
  // a module may list a subclass before its superclass.
  std::vector<RegisteredClass*> added;
  for (uint32_t i = 0; i < def->classCount; ++i) {
    auto c = parseClass(h, def->classes[i], name);
    if (!c || nameTaken(h, *c)) continue;
    added.push_back(c.get());
    addClass(h, std::move(c));
  }
  std::vector<RegisteredClass*> refused;
  for (RegisteredClass* c : added)
    if (!resolveSuper(h, *c)) refused.push_back(c);
  auto isRefused = [&](const RegisteredClass* c) {
    return std::find(refused.begin(), refused.end(), c) != refused.end();
  };
  // A subclass of a refused class goes with it.
  for (bool changed = true; changed;) {
    changed = false;
    for (RegisteredClass* c : added)
      if (!isRefused(c) && c->super && isRefused(c->super)) {
        h.errors.push_back("class " + c->qualifiedName + ": its superclass " + c->super->qualifiedName +
                           " was refused");
        refused.push_back(c);
        changed = true;
      }
  }
  std::vector<RegisteredClass*> kept;
  for (RegisteredClass* c : added)
    if (!isRefused(c)) kept.push_back(c);
  for (RegisteredClass* c : refused) unregister(h, c);
  // Place each class after its superclass, whatever the list order.
  std::vector<RegisteredClass*> pending = kept;
  while (!pending.empty()) {
    size_t before = pending.size();
    for (auto it = pending.begin(); it != pending.end();) {
      RegisteredClass* c = *it;
      bool superPending = std::find(pending.begin(), pending.end(), c->super) != pending.end();
      if (!superPending) {
        place(*c);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    if (pending.size() == before) break;  // cannot happen: loops were refused
  }
  for (RegisteredClass* c : kept) m.classes.push_back(c);
  h.modules.push_back(std::move(m));
}

KSClassRef objectType(const char* name) noexcept {
  Host::Impl& h = hostFor("pluginObjectType");
  if (!name) return nullptr;
  return reinterpret_cast<KSClassRef>(lookUpClass(h, name));
}

RegisteredClass* classFromRef(Host::Impl& h, KSClassRef ref, const char* fn) {
  if (!ref) die("%s: nil class reference", fn);
  for (const RegisteredClass* c : h.classes)
    if (reinterpret_cast<KSClassRef>(const_cast<RegisteredClass*>(c)) == ref)
      return const_cast<RegisteredClass*>(c);
  die("%s: %p is not a class reference of this host", fn, static_cast<void*>(ref));
}

KSObject createPlugin(Host::Impl& h, const RegisteredClass* c) {
  ObjectHeader* o = h.newObject(Kind::Plugin, c, c->dataOffset + c->dataSize, nullptr);
  std::memset(impl::bodyOf(o), 0xA5, impl::kPluginHostArea);
  // Initialisers from the base class down.
  std::vector<const RegisteredClass*> chain;
  for (const RegisteredClass* k = c; k; k = k->super) chain.push_back(k);
  KSObject obj = impl::objectOf(o);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if ((*it)->definition->initializer) (*it)->definition->initializer(obj);
  return obj;
}

KSObject createInstance(KSClassRef ref) noexcept {
  Host::Impl& h = hostFor("CreateInstance");
  if (!ref) return nullptr;
  return createPlugin(h, classFromRef(h, ref, "CreateInstance"));
}

bool instanceOf(const ObjectHeader* o, const RegisteredClass* c) {
  if (o->kind != Kind::Plugin && o->kind != Kind::FolderItem) return false;
  for (const RegisteredClass* k = o->cls; k; k = k->super)
    if (k == c) return true;
  return false;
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
  RegisteredClass* c = classFromRef(h, ref, "PluginGetPluginData");
  if (!instanceOf(o, c) || o->kind != Kind::Plugin)
    die("PluginGetPluginData: a %s object is not an instance of %s or a subclass", objectName(o),
        c->qualifiedName.c_str());
  return impl::bodyOf(o) + c->dataOffset;
}

void lockObject(KSObject o) noexcept { hostFor("REALLockObject").lock(o, "REALLockObject"); }
void unlockObject(KSObject o) noexcept { hostFor("REALUnlockObject").unlock(o, "REALUnlockObject"); }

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

KSFunction loadObjectMethod(KSObject object, const char* declaration) noexcept {
  Host::Impl& h = hostFor("REALLoadObjectMethod");
  if (!object || !declaration) return nullptr;
  ObjectHeader* o = h.header(object, "REALLoadObjectMethod");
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
  if (r && !convertText(r->view(), r->encoding, KS_ENCODING_UTF8, name)) name.assign(r->view());
  auto* body = reinterpret_cast<impl::DelegateBody*>(impl::bodyOf(o));
  try {
    body->fn(name, current, total, *cancel);
  } catch (const std::exception& e) {
    die("ProgressInvoker: the delegate threw: %s", e.what());
  } catch (...) {
    die("ProgressInvoker: the delegate threw");
  }
}

ProgressInvoker delegateInvoker(KSObject delegate) noexcept {
  Host::Impl& h = hostFor("PluginGetDelegateInvoker");
  if (!delegate) return nullptr;
  ObjectHeader* o = h.header(delegate, "PluginGetDelegateInvoker");
  return o->kind == Kind::Delegate ? &invokeProgress : nullptr;
}

// --- The host thread ---

void yieldToRB() noexcept {
  Host* host = currentHost.load(std::memory_order_acquire);
  Host::Impl& h = hostFor("REALYieldToRB");
  ++h.yields;
  host->runPending();
  if (h.inYieldHooks) return;
  h.inYieldHooks = true;
  // Hooks may add hooks; index so the vector can grow while they run.
  for (size_t i = 0; i < h.yieldHooks.size(); ++i) {
    auto hook = h.yieldHooks[i];
    hook();
  }
  h.inYieldHooks = false;
}

void postTask(void (*task)(void*), void* context) noexcept {
  Host* host = currentHost.load(std::memory_order_acquire);
  if (!host) die("KSHostPostTask called with no host alive");
  if (!task) die("KSHostPostTask: nil task");
  host->post([task, context] { task(context); });
}

// --- The resolver ---

struct Entry {
  const char* name;
  void* address;
};

template <class F>
void* address(F f) {
  return reinterpret_cast<void*>(f);
}

const Entry kFunctions[] = {
    {"RegisterPluginVersion", address(&registerPluginVersion)},
    {"REALGetRBVersion", address(&getRBVersion)},
    {"PluginRegisterModule", address(&registerModule)},
    {"PluginRegisterClass", address(&registerClass)},
    {"pluginObjectType", address(&objectType)},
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
static_assert(std::is_same_v<decltype(&registerPluginVersion), KSFn_RegisterPluginVersion> ||
              std::is_convertible_v<decltype(&registerPluginVersion), KSFn_RegisterPluginVersion>);
static_assert(std::is_convertible_v<decltype(&getRBVersion), KSFn_REALGetRBVersion>);
static_assert(std::is_convertible_v<decltype(&registerModule), KSFn_PluginRegisterModule>);
static_assert(std::is_convertible_v<decltype(&registerClass), KSFn_PluginRegisterClass>);
static_assert(std::is_convertible_v<decltype(&objectType), KSFn_pluginObjectType>);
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

}  // namespace

// --- Ref and Str ---

Ref Ref::adopt(KSObject o) noexcept {
  Ref r;
  r.o_ = o;
  return r;
}

Ref Ref::retain(KSObject o) noexcept {
  if (o) hostFor("Ref::retain").lock(o, "Ref::retain");
  return adopt(o);
}

Ref::Ref(const Ref& o) noexcept : o_(o.o_) {
  if (o_) hostFor("Ref").lock(o_, "Ref (copy)");
}

Ref& Ref::operator=(const Ref& o) noexcept {
  if (this != &o) *this = Ref(o);
  return *this;
}

Ref& Ref::operator=(Ref&& o) noexcept {
  if (this != &o) {
    reset();
    o_ = std::exchange(o.o_, nullptr);
  }
  return *this;
}

Ref::~Ref() { reset(); }

void Ref::reset() noexcept {
  if (KSObject o = std::exchange(o_, nullptr)) hostFor("Ref (release)").unlock(o, "Ref (release)");
}

Str Str::adopt(KSString s) noexcept {
  Str r;
  r.s_ = s;
  return r;
}

Str Str::retain(KSString s) noexcept {
  if (s) ++hostFor("Str::retain").stringRec(s, "Str::retain")->refs;
  return adopt(s);
}

Str::Str(const Str& o) noexcept : s_(o.s_) {
  if (s_) ++hostFor("Str").stringRec(s_, "Str (copy)")->refs;
}

Str& Str::operator=(const Str& o) noexcept {
  if (this != &o) *this = Str(o);
  return *this;
}

Str& Str::operator=(Str&& o) noexcept {
  if (this != &o) {
    if (s_) hostFor("Str (release)").unlockString(s_, "Str (release)");
    s_ = std::exchange(o.s_, nullptr);
  }
  return *this;
}

Str::~Str() {
  if (s_) hostFor("Str (release)").unlockString(s_, "Str (release)");
}

std::string Str::bytes() const {
  if (!s_) return {};
  return std::string(hostFor("Str::bytes").stringRec(s_, "Str::bytes")->view());
}

uint32_t Str::encoding() const {
  if (!s_) return KS_ENCODING_NONE;
  return hostFor("Str::encoding").stringRec(s_, "Str::encoding")->encoding;
}

// --- Host ---

Host::Host(HostOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->serial = nextSerial.fetch_add(1);
  impl_->thread = std::this_thread::get_id();
  Host* expected = nullptr;
  if (!currentHost.compare_exchange_strong(expected, this))
    die("a second Host was created while one is alive; one host is active at a time");
  impl_->buildFolderClass();
}

Host::~Host() {
  // Work and hooks may hold references: drop them while the host can take them back.
  std::deque<std::function<void()>> pending;
  {
    std::lock_guard<std::mutex> g(impl_->queueMutex);
    pending.swap(impl_->queue);
  }
  pending.clear();
  impl_->yieldHooks.clear();
  impl_->freeEverything();
  currentHost.store(nullptr, std::memory_order_release);
}

Host& Host::current() {
  Host* h = currentHost.load(std::memory_order_acquire);
  if (!h) die("Host::current: no host alive");
  return *h;
}

const HostOptions& Host::options() const noexcept { return impl_->options; }
KSResolver Host::resolver() const noexcept { return &resolve; }

bool Host::load(const std::filesystem::path& library) {
  size_t errorsBefore = impl_->errors.size();
  // Kept open for the life of the process, as a real host keeps its plugins.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    impl_->errors.push_back("cannot load " + library.string() + ": " + (why ? why : "?"));
    return false;
  }
  auto main = reinterpret_cast<KSPluginMain>(dlsym(handle, "REALPluginMain"));
  if (!main) {
    impl_->errors.push_back(library.string() + " has no REALPluginMain");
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
  if (name == "FolderItem") return &impl_->folderClass;
  return lookUpClass(*impl_, name);
}

const RegisteredModule* Host::findModule(std::string_view name) const noexcept {
  for (const RegisteredModule& m : impl_->modules)
    if (m.name == name) return &m;
  return nullptr;
}

Ref Host::create(std::string_view className) {
  const RegisteredClass* c = lookUpClass(*impl_, className);
  if (!c) throw CallError("create: no class \"" + std::string(className) + "\"");
  return Ref::adopt(createPlugin(*impl_, c));
}

int64_t Host::liveObjects() const noexcept { return impl_->objectCount; }
int64_t Host::liveStrings() const noexcept { return impl_->stringCount; }
int64_t Host::liveConversions() const noexcept { return impl_->conversionCount; }

int32_t Host::refCount(KSObject o) const noexcept { return o ? impl_->header(o, "refCount")->refs : 0; }

const RegisteredClass* Host::classOf(KSObject o) const noexcept {
  return o ? impl_->header(o, "classOf")->cls : nullptr;
}

bool Host::isA(KSObject o, std::string_view className) const noexcept {
  if (!o) return false;
  const RegisteredClass* c = findClass(className);
  return c && instanceOf(impl_->header(o, "isA"), c);
}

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
    static_cast<impl::DelegateBody*>(b)->~DelegateBody();
  });
  new (impl::bodyOf(o)) impl::DelegateBody{std::move(fn)};
  return Ref::adopt(impl::objectOf(o));
}

Ref Host::uint8Array(std::vector<uint8_t> values) {
  if (values.size() > INT32_MAX) throw CallError("uint8Array: too many elements");
  constexpr size_t at = impl::roundUp(sizeof(KSArrayView), alignof(std::max_align_t));
  ObjectHeader* o = impl_->newObject(Kind::Array, nullptr, at + values.size(), nullptr);
  char* body = impl::bodyOf(o);
  auto* view = reinterpret_cast<KSArrayView*>(body);
  view->size = static_cast<int32_t>(values.size());
  view->elements = body + at;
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
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    // Woken by new work, or every few milliseconds for a condition that
    // another thread makes true without posting.
    std::unique_lock<std::mutex> g(impl_->queueMutex);
    if (impl_->queue.empty())
      impl_->queueSignal.wait_until(g, std::min(deadline, Clock::now() + std::chrono::milliseconds(5)));
  }
}

int64_t Host::yieldCount() const noexcept { return impl_->yields; }
void Host::onYield(std::function<void()> work) { impl_->yieldHooks.push_back(std::move(work)); }
void Host::clearOnYield() { impl_->yieldHooks.clear(); }

// --- The typed call layer ---

namespace {

const EnumDeclaration* findEnum(const std::vector<EnumDeclaration>& enums, std::string_view name) {
  for (const EnumDeclaration& e : enums)
    if (e.name == name) return &e;
  return nullptr;
}

// The code of a declared type, seen from the class or module that declares it:
// built-in types by name, enumerations as their base type, anything else
// (classes, delegates, arrays) as an object.
TypeCode declaredType(Host::Impl& h, std::string_view type, bool array, bool byRef,
                      const RegisteredClass* cls, const RegisteredModule* module) {
  TypeCode code{TypeCode::Kind::Object, sizeof(void*), false};
  if (!array) {
    if (auto b = builtinType(type)) {
      code = *b;
    } else {
      const EnumDeclaration* e = nullptr;
      size_t dot = type.rfind('.');
      if (dot != std::string_view::npos) {
        std::string_view owner = type.substr(0, dot), name = type.substr(dot + 1);
        if (const RegisteredClass* c = lookUpClass(h, owner)) e = findEnum(c->enums, name);
        for (const RegisteredModule& m : h.modules)
          if (!e && m.name == owner) e = findEnum(m.enums, name);
      } else {
        for (const RegisteredClass* c = cls; c && !e; c = c->super) e = findEnum(c->enums, type);
        std::string_view moduleName = module ? std::string_view(module->name)
                                             : cls ? std::string_view(cls->moduleName) : std::string_view();
        for (const RegisteredModule& m : h.modules)
          if (!e && !moduleName.empty() && m.name == moduleName) e = findEnum(m.enums, type);
      }
      if (e) code = *builtinType(e->type);
    }
  }
  code.byRef = byRef;
  return code;
}

bool accepts(TypeCode declared, TypeCode given) {
  if (declared == given) return true;
  using K = TypeCode::Kind;
  return given.kind == K::Nil && !declared.byRef &&
         (declared.kind == K::String || declared.kind == K::Object || declared.kind == K::Ptr);
}

std::string describeCall(std::string_view declaration, const std::vector<TypeCode>& args, TypeCode result) {
  std::string s = "\"" + std::string(declaration) + "\" called with (";
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + args[i].describe();
  return s + ") for " + result.describe();
}

}  // namespace

KSFunction Host::findCallable(KSObject self, std::string_view module, std::string_view declaration,
                              const std::vector<TypeCode>& args, TypeCode result) {
  Impl& h = *impl_;
  const RegisteredMember* m = nullptr;
  const RegisteredClass* owner = nullptr;
  const RegisteredModule* mod = nullptr;
  if (module.empty()) {
    if (!self) throw CallError(describeCall(declaration, args, result) + ": self is nil");
    ObjectHeader* o = h.header(self, "call");
    if (o->kind != Kind::Plugin && o->kind != Kind::FolderItem)
      throw CallError(describeCall(declaration, args, result) + ": a " + objectName(o) + " has no methods");
    m = findMethod(o->cls, declaration, &owner);
    if (!m)
      throw CallError("no method \"" + std::string(declaration) + "\" in " + o->cls->qualifiedName +
                      " or its superclasses");
  } else {
    mod = findModule(module);
    if (!mod) throw CallError("no module \"" + std::string(module) + "\"");
    for (const RegisteredMember& k : mod->methods)
      if (k.decl.text == declaration) m = &k;
    if (!m) throw CallError("no method \"" + std::string(declaration) + "\" in module " + mod->name);
  }
  const Declaration& d = m->decl;
  if (args.size() != d.params.size())
    throw CallError(describeCall(declaration, args, result) + ": " + std::to_string(d.params.size()) +
                    " arguments declared (defaulted ones are passed too)");
  for (size_t i = 0; i < args.size(); ++i) {
    const Parameter& p = d.params[i];
    TypeCode want = declaredType(h, p.type, p.array, p.byRef, owner, mod);
    if (!accepts(want, args[i]))
      throw CallError(describeCall(declaration, args, result) + ": parameter " + p.name + " is " +
                      want.describe());
  }
  TypeCode want = d.resultType.empty() ? TypeCode::none()
                                       : declaredType(h, d.resultType, d.resultArray, false, owner, mod);
  if (want != result)
    throw CallError(describeCall(declaration, args, result) + ": the result is " + want.describe());
  if (!m->function) throw CallError("\"" + std::string(declaration) + "\" has no function");
  return m->function;
}

void Host::checkProperty(KSObject self, std::string_view property, TypeCode type, bool write,
                         RegisteredMember const** member, void** field) {
  Impl& h = *impl_;
  if (!self) throw CallError("property " + std::string(property) + " of nil");
  ObjectHeader* o = h.header(self, "property");
  if (o->kind != Kind::Plugin && o->kind != Kind::FolderItem)
    throw CallError("a " + std::string(objectName(o)) + " has no properties");
  const RegisteredMember* m = nullptr;
  const RegisteredClass* owner = nullptr;
  for (const RegisteredClass* c = o->cls; c && !m; c = c->super)
    for (const RegisteredMember& k : c->properties)
      if (k.decl.name == property) {
        m = &k;
        owner = c;
        break;
      }
  if (!m) throw CallError("no property " + std::string(property) + " in " + o->cls->qualifiedName);
  TypeCode want = declaredType(h, m->decl.resultType, m->decl.resultArray, false, owner, nullptr);
  bool ok = write ? accepts(want, type) : want == type;
  if (!ok)
    throw CallError("property " + owner->qualifiedName + "." + m->decl.name + " is " + want.describe() +
                    ", not " + type.describe());
  if (m->plainField) {
    if (write && (want.kind == TypeCode::Kind::String || want.kind == TypeCode::Kind::Object))
      throw CallError("plain-field property " + m->decl.name + " holds a reference: not written by the host");
    if (static_cast<uint64_t>(m->param) + want.size > owner->dataSize)
      throw CallError("plain-field property " + m->decl.name + " lies outside the class data");
    *field = impl::bodyOf(o) + owner->dataOffset + m->param;
  } else if (write ? !m->setter : !m->function) {
    throw CallError("property " + m->decl.name + (write ? " is read-only" : " has no getter"));
  }
  *member = m;
}

}  // namespace ks::standin
