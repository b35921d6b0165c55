// The typed call layer: checks a call's argument and result types against the
// declaration before a test calls a plugin's method or property.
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
