// The typed call layer: checks a call's argument and result types against the
// declaration before a test calls a plugin's method or property.
#include <span>

#include "internal.h"

namespace ks::standin {

using impl::Kind;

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
  // The fallback also covers names that are not found below, so an unknown type counts as an
  // object and raises no error. Arrays keep it whatever their elements are.
  TypeCode code{TypeCode::Kind::Object, sizeof(void*), false};
  if (!array) {
    if (auto b = builtinType(type)) {
      code = *b;
    } else {
      const EnumDeclaration* e = nullptr;
      // The split is at the last dot, so "Module.Class.Kind" gives the owner "Module.Class" and
      // the name "Kind". A class of that name is asked first, the modules only while nothing has
      // been found.
      size_t dot = type.rfind('.');
      if (dot != std::string_view::npos) {
        std::string_view owner = type.substr(0, dot), name = type.substr(dot + 1);
        if (const RegisteredClass* c = lookUpClass(h, owner)) e = findEnum(c->enums, name);
        for (const RegisteredModule& m : h.modules)
          if (!e && m.name == owner) e = findEnum(m.enums, name);
      } else {
        // A plain name is searched from the declaring class up its superclasses, then in one
        // module: the one given, else the one the class came with. A class registered on its own
        // has an empty moduleName, which rules the modules out.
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

// Nil is the single exception to an exact match. A ByRef parameter refuses it, since it stands for
// a variable.
bool accepts(TypeCode declared, TypeCode given) {
  if (declared == given) return true;
  using K = TypeCode::Kind;
  return given.kind == K::Nil && !declared.byRef &&
         (declared.kind == K::String || declared.kind == K::Object || declared.kind == K::Ptr);
}

std::string describeCall(std::string_view declaration, std::span<const TypeCode> args, TypeCode result) {
  std::string s = "\"" + std::string(declaration) + "\" called with (";
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + args[i].describe();
  return s + ") for " + result.describe();
}

// The finds kept are the host thread's, as the calls are.
void onHostThread(const Host::Impl& h, const char* what) {
  if (std::this_thread::get_id() != h.thread)
    impl::die("%s was made off the host thread (only KSHostPostTask may be)", what);
}

// The slot comes from the address of the text, not its characters, so a literal passed again from
// the same place finds its slot without hashing. With the text at 0x1008 and the scope at 0x2000,
// 0x201 ^ 0x200 gives 1 for a method and 0 for a property, before the modulo.
Host::Impl::RecentFind& recentSlot(Host::Impl& h, const void* scope, bool property, std::string_view text) {
  const auto at = (reinterpret_cast<uintptr_t>(text.data()) >> 3) ^ (reinterpret_cast<uintptr_t>(scope) >> 4) ^
                  (property ? 1 : 0);
  return h.recentFinds[at % h.recentFinds.size()];
}

const impl::Resolution* found(Host::Impl& h, const void* scope, bool property, std::string_view text) {
  Host::Impl::RecentFind& recent = recentSlot(h, scope, property, text);
  if (recent.found && recent.scope == scope && recent.property == property && recent.text == text.data() &&
      recent.size == text.size()) {
    // Equal address and length prove nothing about the characters, as a buffer may have been
    // refilled since. The text is therefore compared with the found declaration before the slot is
    // believed.
    const Declaration& d = recent.found->member->decl;
    if ((property ? std::string_view(d.name) : std::string_view(d.text)) == text) return recent.found;
  }
  auto it = h.resolutions.find({scope, property, text});
  if (it == h.resolutions.end()) return nullptr;
  // A slot holds one find, so another key landing here overwrites it, which costs a map lookup
  // next time. The pointer relies on map entries staying at their address and not being erased.
  recent = {scope, text.data(), text.size(), property, &it->second};
  return &it->second;
}

const impl::Resolution& keep(Host::Impl& h, const void* scope, bool property, impl::Resolution r) {
  const Declaration& d = r.member->decl;
  // The key takes its text from the registered member, not from the caller, whose buffer may be
  // gone after the call. The two are equal, because members are found by exact text.
  impl::ResolutionKey key{scope, property, property ? std::string_view(d.name) : std::string_view(d.text)};
  return h.resolutions.emplace(key, std::move(r)).first->second;
}

// The method of that declaration and its declared types, looked up once per
// class (or module) and declaration; a missing one throws every time.
const impl::Resolution& resolveMethod(Host::Impl& h, const RegisteredClass* cls, const RegisteredModule* mod,
                                      std::string_view declaration) {
  // The scope is the object's own class, not the one declaring the method, so an inherited method
  // is kept once for each subclass it is called on.
  const void* scope = mod ? static_cast<const void*>(mod) : static_cast<const void*>(cls);
  if (const impl::Resolution* r = found(h, scope, false, declaration)) return *r;
  impl::Resolution r;
  if (!mod) {
    r.member = findMethod(cls, declaration, &r.owner);
    if (!r.member)
      throw CallError("no method \"" + std::string(declaration) + "\" in " + cls->qualifiedName +
                      " or its superclasses");
  } else {
    for (const RegisteredMember& k : mod->methods)
      if (k.decl.text == declaration) r.member = &k;
    if (!r.member) throw CallError("no method \"" + std::string(declaration) + "\" in module " + mod->name);
  }
  const Declaration& d = r.member->decl;
  // Types are worked out from the class that declares the method, since a plain enumeration name
  // belongs to that class's view. One code is pushed per parameter, so r.params and d.params share
  // their indexes.
  for (const Parameter& p : d.params) r.params.push_back(declaredType(h, p.type, p.array, p.byRef, r.owner, mod));
  r.type = d.resultType.empty() ? TypeCode::none()
                                : declaredType(h, d.resultType, d.resultArray, false, r.owner, mod);
  return keep(h, scope, false, std::move(r));
}

const impl::Resolution& resolveProperty(Host::Impl& h, const RegisteredClass* cls, std::string_view property) {
  if (const impl::Resolution* r = found(h, cls, true, property)) return *r;
  impl::Resolution r;
  for (const RegisteredClass* c = cls; c && !r.member; c = c->super)
    for (const RegisteredMember& k : c->properties)
      if (k.decl.name == property) {
        r.member = &k;
        r.owner = c;
        break;
      }
  if (!r.member) throw CallError("no property " + std::string(property) + " in " + cls->qualifiedName);
  r.type = declaredType(h, r.member->decl.resultType, r.member->decl.resultArray, false, r.owner, nullptr);
  return keep(h, cls, true, std::move(r));
}

}  // namespace

// Every call is checked against the declaration; only the finding of the
// member and the working out of its declared types are done once.
KSFunction Host::findCallable(KSObject self, std::string_view module, std::string_view declaration,
                              std::span<const TypeCode> args, TypeCode result) {
  Impl& h = *impl_;
  onHostThread(h, "a typed call");
  const RegisteredClass* cls = nullptr;
  const RegisteredModule* mod = nullptr;
  if (module.empty()) {
    if (!self) throw CallError(describeCall(declaration, args, result) + ": self is nil");
    ObjectHeader* o = h.header(self, "call");
    if (o->kind != Kind::Plugin && o->kind != Kind::FolderItem)
      throw CallError(describeCall(declaration, args, result) + ": a " + objectName(o) + " has no methods");
    cls = o->cls;
  } else {
    mod = findModule(module);
    if (!mod) throw CallError("no module \"" + std::string(module) + "\"");
  }
  const impl::Resolution& r = resolveMethod(h, cls, mod, declaration);
  const Declaration& d = r.member->decl;
  // The counts must agree before the loop below indexes r.params by argument position.
  if (args.size() != d.params.size())
    throw CallError(describeCall(declaration, args, result) + ": " + std::to_string(d.params.size()) +
                    " arguments declared (defaulted ones are passed too)");
  for (size_t i = 0; i < args.size(); ++i)
    if (!accepts(r.params[i], args[i]))
      throw CallError(describeCall(declaration, args, result) + ": parameter " + d.params[i].name + " is " +
                      r.params[i].describe());
  // The result gets no allowance for nil. The caller casts the returned pointer to a function type
  // built from its own C++ types, so a difference let through here would make the call with the
  // wrong signature.
  if (r.type != result)
    throw CallError(describeCall(declaration, args, result) + ": the result is " + r.type.describe());
  if (!r.member->function) throw CallError("\"" + std::string(declaration) + "\" has no function");
  return r.member->function;
}

// Gives the caller one of two ways to the value: *field for a plain field, or just *member, whose
// function or setter is then called. When a CallError is thrown, neither has been written.
void Host::checkProperty(KSObject self, std::string_view property, TypeCode type, bool write,
                         RegisteredMember const** member, void** field) {
  Impl& h = *impl_;
  onHostThread(h, "a property access");
  if (!self) throw CallError("property " + std::string(property) + " of nil");
  ObjectHeader* o = h.header(self, "property");
  if (o->kind != Kind::Plugin && o->kind != Kind::FolderItem)
    throw CallError("a " + std::string(objectName(o)) + " has no properties");
  const impl::Resolution& r = resolveProperty(h, o->cls, property);
  const RegisteredMember* m = r.member;
  const RegisteredClass* owner = r.owner;
  TypeCode want = r.type;
  bool ok = write ? accepts(want, type) : want == type;
  if (!ok)
    throw CallError("property " + owner->qualifiedName + "." + m->decl.name + " is " + want.describe() +
                    ", not " + type.describe());
  if (m->plainField) {
    // Host::set copies raw bytes into a plain field and adjusts no reference count, so String and
    // object fields are refused, nil included. A nil Ptr still passes.
    if (write && (want.kind == TypeCode::Kind::String || want.kind == TypeCode::Kind::Object))
      throw CallError("plain-field property " + m->decl.name + " holds a reference: not written by the host");
    // The whole value must fit in the owner's data: with dataSize 16, an 8-byte value at offset 8
    // ends at 16 and passes, while one at offset 12 ends at 20 and throws.
    if (static_cast<uint64_t>(m->param) + want.size > owner->dataSize)
      throw CallError("plain-field property " + m->decl.name + " lies outside the class data");
    *field = impl::bodyOf(o) + owner->dataOffset + m->param;
  } else if (write ? !m->setter : !m->function) {
    throw CallError("property " + m->decl.name + (write ? " is read-only" : " has no getter"));
  }
  *member = m;
}

}  // namespace ks::standin
