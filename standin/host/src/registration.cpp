// Registration: parses the class and module records a plugin registers and
// places each class's data after its superclass's.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace ks::standin {

using impl::die;

namespace {

// Rounds up to the size of a pointer: with 8-byte pointers 36 becomes 40, and 40 stays 40.
uint32_t alignData(uint32_t n) { return static_cast<uint32_t>(impl::roundUp(n, sizeof(void*))); }
#if defined(__i386__)
// The raw-bitmap filter base block (44 bytes) lies directly before its subclass's data.
static_assert(impl::roundUp(44, sizeof(void*)) == 44);
#endif

// A bad entry is recorded and skipped while the loop goes on, so one attempt reports every
// malformed method. The false result then makes the caller refuse the whole class or module.
template <class Def>
bool parseMethods(Host::Impl& h, const std::string& owner, const Def* defs, uint32_t count,
                  std::vector<RegisteredMember>& out) {
  // A null table is fine as long as the count is 0.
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

// Shared and module properties are passed without data, which leaves the getter as their only way
// to a value.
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
    // Without a getter the property is a field in the class's data, and param is its byte offset
    // there.
    r.plainField = !p.getter;
    if (r.plainField) {
      // A field the host reads and writes itself must lie inside the class's data.
      auto t = builtinType(r.decl.resultType);
      // A type that is not built in, and any array, is held as a pointer.
      size_t size = t && !r.decl.resultArray ? t->size : sizeof(void*);
      // The sign is tested before the cast, and the sum is made in 64 bits so it cannot wrap. In
      // 12 bytes of data a 4-byte field fits at byte 8, since 8 + 4 = 12, but not at byte 9.
      if (!hasData || p.param < 0 || static_cast<uint64_t>(p.param) + size > dataSize) {
        h.errors.push_back(owner + ": plain-field property " + r.decl.name + " at byte " +
                           std::to_string(p.param) + " lies outside the class's " +
                           std::to_string(dataSize) + " bytes");
        ok = false;
        continue;
      }
      // The host writes a plain field itself, so a setter without a getter is taken as an error in
      // the record.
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

// Here a null table gives one error for each entry it should have had, where parseMethods reports
// it once.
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
    // The declaration text yields the rest of the constant; the flags come only from the record.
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
    // A delegate is written like a method, so the same parser reads it, but there is no function
    // to check.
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
    // An unknown type name and a known one that is not an integer, signed or unsigned, are refused
    // alike.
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
    // All entries are read even after a bad one, to report each. A single bad entry then drops the
    // whole enumeration.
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
  // The tables are read only when the version matches, as the fields of the record can be relied
  // on for that version alone.
  if (def->version != KS_PLUGIN_STRUCTURE_VERSION) {
    h.errors.push_back(owner + ": structure version " + std::to_string(def->version) + ", not " +
                       std::to_string(KS_PLUGIN_STRUCTURE_VERSION));
    return nullptr;
  }
  auto c = std::make_unique<RegisteredClass>();
  // The record is kept by pointer, not copied. It has to stay in place as long as the class is
  // registered, since its initialiser and finaliser are read from it for each object.
  c->definition = def;
  c->name = name;
  c->moduleName = module;
  c->qualifiedName = module.empty() ? name : module + "." + name;
  c->superName = def->superName ? def->superName : "";
  c->dataSize = def->dataSize;
  c->interfaces = def->interfaces ? def->interfaces : "";
  c->flagsAtRegistration = def->flags;
  // The results are joined with &= and not &&, so every table is parsed and all errors of the
  // class appear together.
  bool ok = parseProperties(h, owner, def->properties, def->propertyCount, def->dataSize, true, c->properties);
  ok &= parseMethods(h, owner, def->methods, def->methodCount, c->methods);
  // There is no instance behind a shared property, so it is checked against 0 bytes and a plain
  // field is refused.
  ok &= parseProperties(h, owner + " (shared)", def->sharedProperties, def->sharedPropertyCount, 0, false,
                        c->sharedProperties);
  ok &= parseMethods(h, owner + " (shared)", def->sharedMethods, def->sharedMethodCount, c->sharedMethods);
  ok &= parseConstants(h, owner, def->constants, def->constantCount, c->constants);
  ok &= parseDelegates(h, owner, def->delegates, def->delegateCount, c->delegates);
  ok &= parseEnums(h, owner, def->enums, def->enumCount, c->enums);
  if (!ok) return nullptr;
  return c;
}

}  // namespace

RegisteredClass* lookUpClass(Host::Impl& h, std::string_view name) {
  std::string key(name);
  // A dotted name is looked up only as "Module.Class" and does not fall back to its last part.
  if (name.find('.') != std::string_view::npos) {
    auto it = h.byQualified.find(key);
    return it == h.byQualified.end() ? nullptr : it->second;
  }
  // A class registered on its own comes before a module class of the same plain name.
  if (auto it = h.byPlain.find(key); it != h.byPlain.end()) return it->second;
  // A module class answers to its plain name too, as Xojo code names it
  // without the module once the module is in scope.
  if (auto it = h.moduleByPlain.find(key); it != h.moduleByPlain.end()) return it->second;
  return nullptr;
}

namespace {

bool resolveSuper(Host::Impl& h, RegisteredClass& c) {
  if (c.superName.empty()) return true;
  RegisteredClass* super = nullptr;
  // A plain superclass name inside a module means a sibling first. In module M, "Base" is tried as
  // M.Base before a class Base from elsewhere.
  if (!c.moduleName.empty() && c.superName.find('.') == std::string::npos) {
    auto it = h.byQualified.find(c.moduleName + "." + c.superName);
    if (it != h.byQualified.end()) super = it->second;
  }
  if (!super) super = lookUpClass(h, c.superName);
  if (!super) {
    h.errors.push_back("class " + c.qualifiedName + ": unknown superclass \"" + c.superName + "\"");
    return false;
  }
  // Runs before the link is set, so the chain walked here is still free of loops and the walk
  // ends. If A extends B and B extends A, A is linked to B first; then B finds itself behind A and
  // is refused.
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
  // A root class starts after the host area, 16 bytes with 8-byte pointers. If it has 20 bytes of
  // data they end at byte 36, and its subclass's data begins at byte 40.
  c.dataOffset = c.super ? alignData(c.super->dataOffset + c.super->dataSize)
                         : static_cast<uint32_t>(impl::kPluginHostArea);
  auto* def = const_cast<KSClassDefinition*>(c.definition);
  // Written back into the plugin's own record, which is where the plugin reads its offset and
  // class reference from.
  def->dataOffset = c.dataOffset;
  // The reference is simply the address of the host's class record, so that record must never
  // move. classStore holds it by unique_ptr, which keeps the address when the vector grows.
  def->classRef = reinterpret_cast<KSClassRef>(&c);
}

bool nameTaken(Host::Impl& h, const RegisteredClass& c) {
  // Each class is checked only in its own table, so a plain Foo and an M.Foo can exist side by
  // side.
  bool taken = c.moduleName.empty() ? h.byPlain.count(c.name) : h.byQualified.count(c.qualifiedName);
  if (taken) h.errors.push_back("class " + c.qualifiedName + " registered twice");
  // Host class names are refused inside modules too, since a module class also answers to its
  // plain name.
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
    // emplace leaves an existing entry alone, so the first module to bring a class of this name
    // keeps the plain name.
    h.moduleByPlain.emplace(raw->name, raw);
  }
  h.classes.push_back(raw);
  h.classStore.push_back(std::move(c));
  h.forgetResolutions();
}

void unregister(Host::Impl& h, RegisteredClass* c) {
  if (c->moduleName.empty()) h.byPlain.erase(c->name);
  else {
    h.byQualified.erase(c->qualifiedName);
    auto it = h.moduleByPlain.find(c->name);
    // The plain name may belong to another module's class that came first; that entry has to stay.
    if (it != h.moduleByPlain.end() && it->second == c) h.moduleByPlain.erase(it);
  }
  // Expects a class that addClass has stored; the result of the search is not checked.
  h.classes.erase(std::find(h.classes.begin(), h.classes.end(), c));
  auto it = std::find_if(h.classStore.begin(), h.classStore.end(),
                         [&](const auto& p) { return p.get() == c; });
  // This destroys the class, so the pointer must not be followed from here on.
  h.classStore.erase(it);
  h.forgetResolutions();
}

}  // namespace

namespace fns {

void registerPluginVersion(int32_t version) noexcept { hostFor("RegisterPluginVersion").structureVersion = version; }

double getRBVersion() noexcept { return hostFor("REALGetRBVersion").options.version; }

void registerClass(KSClassDefinition* def) noexcept {
  Host::Impl& h = hostFor("PluginRegisterClass");
  auto c = parseClass(h, def, {});
  // The tests run left to right and stop at the first failure, and the half-built class is then
  // dropped with its pointer. The superclass must already be registered, since a lone class has no
  // siblings to wait for.
  if (!c || nameTaken(h, *c) || !resolveSuper(h, *c)) return;
  // Placed before it is added, so no lookup can return a class whose offset is not set.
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
  // The module's own tables are all or nothing: one bad entry refuses the module and its classes.
  // They are all parsed before that is decided, so every error is listed.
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
    // A bad class is left out on its own, and the module goes on with the rest.
    if (!c || nameTaken(h, *c)) continue;
    // The raw pointer is taken before the move below empties the unique_ptr.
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
    // Repeated until a pass refuses nothing new, as a subclass may be listed before its
    // superclass. With C extending B, B extending A and A refused, the order C, B, A loses B in
    // the first pass and C in the second.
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
  // Removal waits until here because the loop above follows super pointers into refused classes
  // and reads their names.
  for (RegisteredClass* c : refused) unregister(h, c);
  // Place each class after its superclass, whatever the list order.
  std::vector<RegisteredClass*> pending = kept;
  while (!pending.empty()) {
    size_t before = pending.size();
    for (auto it = pending.begin(); it != pending.end();) {
      RegisteredClass* c = *it;
      // A class without a superclass, or with one from outside this module, finds nothing pending
      // and is placed at once. For the list B, A with B extending A, the first pass places A and
      // the second B.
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
  // Needed again after addClass: adding to the vector may move the modules, and a resolution key
  // holds the address of its module.
  h.forgetResolutions();
}

KSClassRef objectType(const char* name) noexcept {
  Host::Impl& h = hostFor("pluginObjectType");
  if (!name) return nullptr;
  // The same pointer that place wrote into the record's classRef, or null for an unknown name.
  return reinterpret_cast<KSClassRef>(lookUpClass(h, name));
}

}  // namespace fns

}  // namespace ks::standin
