// FolderItem on the real file system, and the REALGetPropValue* readers.
#include <cstring>
#include <filesystem>

#include "file_system.h"
#include "internal.h"

namespace ks::standin {

using impl::die;
using impl::Kind;

namespace {

using fsys::joinPath;
using fsys::lastComponent;
using fsys::normalPath;

bool readListing(FolderBody& f) {
  f.listed = fsys::listFolder(f.path, f.listing, f.listingKey);
  if (!f.listed) f.listing.clear();
  return f.listed;
}

// "Count" and Item(1) start a walk and read the folder afresh; later items
// reuse that listing while the folder's identity and times are unchanged,
// so a walk of n entries reads the folder twice, not n times.
bool listingFor(FolderBody& f, bool fresh) {
  if (fresh || !f.listed) return readListing(f);
  uint64_t key[4] = {};
  if (!fsys::folderKey(f.path, key) || std::memcmp(key, f.listingKey, sizeof key) != 0)
    return readListing(f);
  return true;
}

bool hasChildWithFollow(const Host::Impl& h) { return h.options.version >= 2019.02; }
bool hasIsFolder(const Host::Impl& h) { return h.options.version >= 2020.0; }

// --- Readers: false when the member is missing, failing or unreadable ---

bool readString(Host::Impl& h, FolderBody& f, std::string_view name, KSString* out) {
  if (name == "NativePath") {
    if (h.failing(f, name)) return false;
    *out = h.newString(f.path, KS_ENCODING_UTF8);
    return true;
  }
  if (name == "Name") {
    if (h.failing(f, name)) return false;
    *out = h.newString(lastComponent(f.path), KS_ENCODING_UTF8);
    return true;
  }
  return false;
}

bool readBool(Host::Impl& h, FolderBody& f, std::string_view name, bool* out) {
  if (name == "Exists") {
    if (h.failing(f, name)) return false;
    *out = fsys::exists(f.path);  // a dangling link exists
    return true;
  }
  if (name == "Alias") {
    if (h.failing(f, name)) return false;
    *out = fsys::isAlias(f.path);
    return true;
  }
  if ((name == "IsFolder" && hasIsFolder(h)) || (name == "Directory" && !hasIsFolder(h))) {
    if (h.failing(f, name)) return false;
    *out = fsys::isFolder(f.path);  // follows links
    return true;
  }
  return false;
}

bool readCount(Host::Impl& h, FolderBody& f, std::string_view name, intptr_t* out) {
  if (name != "Count" || h.failing(f, name)) return false;
  *out = listingFor(f, true) ? static_cast<intptr_t>(f.listing.size()) : 0;
  return true;
}

// --- Methods ---

KSObject child(Host::Impl& h, KSObject self, KSString name, const char* fn) {
  FolderBody* f = h.folder(self, fn);
  StringRec* r = h.stringRec(name, fn);
  if (h.failing(*f, "Child") || !r) return nullptr;
  std::string bytes;
  if (!convertText(r->view(), r->encoding, KS_ENCODING_UTF8, bytes)) return nullptr;
  if (bytes.empty() || fsys::nameRefused(bytes) || bytes.find('\0') != std::string::npos)
    return nullptr;
  return h.newFolderItem(joinPath(f->path, bytes));
}

KSObject childFollow(KSObject self, KSString name, bool /*followAlias*/) noexcept {
  // Child never touches the disk, so following an alias changes nothing here.
  const char* fn = "Child(Name as String,followAlias as Boolean)";
  return child(hostFor(fn), self, name, fn);
}

KSObject childPlain(KSObject self, KSString name) noexcept {
  const char* fn = "Child(Name as String)";
  return child(hostFor(fn), self, name, fn);
}

void createAsFolder(KSObject self) noexcept {
  Host::Impl& h = hostFor("CreateAsFolder()");
  FolderBody* f = h.folder(self, "CreateAsFolder()");
  if (h.failing(*f, "CreateAsFolder")) return;
  fsys::makeFolder(f->path);  // failures are silent, as in the real host
}

KSObject item(KSObject self, intptr_t index) noexcept {
  Host::Impl& h = hostFor("Item(index as Integer)");
  FolderBody* f = h.folder(self, "Item(index as Integer)");
  if (h.failing(*f, "Item") || index < 1) return nullptr;
  if (!listingFor(*f, index == 1) || static_cast<size_t>(index) > f->listing.size()) return nullptr;
  return h.newFolderItem(joinPath(f->path, f->listing[static_cast<size_t>(index) - 1]));
}

// --- Accessors for the typed layer: a failed read gives nil, false or 0 ---

KSString getNativePath(KSObject o, intptr_t) noexcept {
  Host::Impl& h = hostFor("NativePath");
  KSString s = nullptr;
  readString(h, *h.folder(o, "NativePath"), "NativePath", &s);
  return s;
}
KSString getName(KSObject o, intptr_t) noexcept {
  Host::Impl& h = hostFor("Name");
  KSString s = nullptr;
  readString(h, *h.folder(o, "Name"), "Name", &s);
  return s;
}
template <const char* Name>
bool getBool(KSObject o, intptr_t) noexcept {
  Host::Impl& h = hostFor(Name);
  bool v = false;
  readBool(h, *h.folder(o, Name), Name, &v);
  return v;
}
intptr_t getCount(KSObject o, intptr_t) noexcept {
  Host::Impl& h = hostFor("Count");
  intptr_t v = 0;
  readCount(h, *h.folder(o, "Count"), "Count", &v);
  return v;
}

constexpr char kExists[] = "Exists";
constexpr char kAlias[] = "Alias";
constexpr char kDirectory[] = "Directory";
constexpr char kIsFolder[] = "IsFolder";

// --- Properties of plugin objects by name ---

struct FoundProperty {
  const RegisteredMember* member = nullptr;
  const RegisteredClass* owner = nullptr;
};

FoundProperty findProperty(const RegisteredClass* c, std::string_view name) {
  for (; c; c = c->super)
    for (const RegisteredMember& m : c->properties)
      if (m.decl.name == name) return {&m, c};
  return {};
}

template <class T>
T readValue(ObjectHeader* o, const FoundProperty& p) {
  if (p.member->plainField) {
    T v;
    std::memcpy(&v, impl::bodyOf(o) + p.owner->dataOffset + p.member->param, sizeof v);
    return v;
  }
  return reinterpret_cast<T (*)(KSObject, intptr_t)>(p.member->function)(impl::objectOf(o), p.member->param);
}

// The declared type of a plugin property as a built-in code; enumerations
// and classes are not read by these routines, except enumerations of Integer.
std::optional<TypeCode> pluginPropertyType(Host::Impl& h, const FoundProperty& p) {
  if (p.member->decl.resultArray) return std::nullopt;
  if (auto b = builtinType(p.member->decl.resultType)) return b;
  std::string_view type = p.member->decl.resultType;
  size_t dot = type.rfind('.');
  std::string_view enumName = dot == std::string_view::npos ? type : type.substr(dot + 1);
  for (const RegisteredClass* c = p.owner; c; c = c->super)
    for (const EnumDeclaration& e : c->enums)
      if (e.name == enumName) return builtinType(e.type);
  (void)h;
  return std::nullopt;
}

std::optional<int64_t> readInteger(Host::Impl& h, ObjectHeader* o, const char* name) {
  FoundProperty p = findProperty(o->cls, name);
  if (!p.member) return std::nullopt;
  auto t = pluginPropertyType(h, p);
  if (!t || t->size > sizeof(intptr_t)) return std::nullopt;
  using K = TypeCode::Kind;
  if (t->kind == K::Signed) {
    switch (t->size) {
      case 1: return readValue<int8_t>(o, p);
      case 2: return readValue<int16_t>(o, p);
      case 4: return readValue<int32_t>(o, p);
      case 8: return readValue<int64_t>(o, p);
    }
  } else if (t->kind == K::Unsigned && t->size < sizeof(intptr_t)) {
    switch (t->size) {
      case 1: return readValue<uint8_t>(o, p);
      case 2: return readValue<uint16_t>(o, p);
      case 4: return readValue<uint32_t>(o, p);
    }
  }
  return std::nullopt;
}

}  // namespace

FolderBody* Host::Impl::folder(KSObject o, const char* fn) {
  ObjectHeader* h = header(o, fn);
  if (h->kind != Kind::FolderItem) die("%s: a %s object is not a FolderItem", fn, objectName(h));
  return reinterpret_cast<FolderBody*>(impl::bodyOf(h));
}

bool Host::Impl::failing(const FolderBody& f, std::string_view member) const {
  if (failures.empty()) return false;
  std::string p = normalPath(f.path);
  for (const auto& [path, m] : failures)
    if (m == member && path == p) return true;
  return false;
}

KSObject Host::Impl::newFolderItem(std::string path) {
  ObjectHeader* o = newObject(Kind::FolderItem, &folderClass, sizeof(FolderBody),
                              [](void* b) { static_cast<FolderBody*>(b)->~FolderBody(); });
  new (impl::bodyOf(o)) FolderBody{std::move(path)};
  return impl::objectOf(o);
}

void Host::Impl::buildFolderClass() {
  folderClass.name = folderClass.qualifiedName = "FolderItem";
  auto method = [&](const char* decl, auto fn) {
    RegisteredMember m;
    m.decl = *parseMethodDeclaration(decl);
    m.function = reinterpret_cast<KSFunction>(fn);
    folderClass.methods.push_back(std::move(m));
  };
  auto property = [&](const char* name, const char* type, auto getter) {
    RegisteredMember m;
    m.decl = *parseProperty(name, type);
    m.function = reinterpret_cast<KSFunction>(getter);
    folderClass.properties.push_back(std::move(m));
  };
  if (hasChildWithFollow(*this))
    method("Child(Name as String,followAlias as Boolean) as FolderItem", &childFollow);
  else
    method("Child(Name as String) as FolderItem", &childPlain);
  method("CreateAsFolder()", &createAsFolder);
  method("Item(index as Integer) as FolderItem", &item);
  property("NativePath", "String", &getNativePath);
  property("Name", "String", &getName);
  property("Exists", "Boolean", &getBool<kExists>);
  property("Alias", "Boolean", &getBool<kAlias>);
  if (hasIsFolder(*this)) property("IsFolder", "Boolean", &getBool<kIsFolder>);
  else property("Directory", "Boolean", &getBool<kDirectory>);
  property("Count", "Integer", &getCount);
}

namespace fns {

bool getPropString(KSObject o, const char* name, KSString* out) noexcept {
  Host::Impl& h = hostFor("REALGetPropValueString");
  if (!o || !name || !out) return false;
  ObjectHeader* obj = h.header(o, "REALGetPropValueString");
  if (obj->kind == Kind::FolderItem) return readString(h, *h.folder(o, "REALGetPropValueString"), name, out);
  if (obj->kind != Kind::Plugin) return false;
  FoundProperty p = findProperty(obj->cls, name);
  auto t = p.member ? pluginPropertyType(h, p) : std::nullopt;
  if (!t || t->kind != TypeCode::Kind::String) return false;
  KSString s = readValue<KSString>(obj, p);
  if (p.member->plainField && s) ++h.stringRec(s, "REALGetPropValueString")->refs;
  *out = s;
  return true;
}

bool getPropBool(KSObject o, const char* name, bool* out) noexcept {
  Host::Impl& h = hostFor("REALGetPropValueBool");
  if (!o || !name || !out) return false;
  ObjectHeader* obj = h.header(o, "REALGetPropValueBool");
  if (obj->kind == Kind::FolderItem) return readBool(h, *h.folder(o, "REALGetPropValueBool"), name, out);
  if (obj->kind != Kind::Plugin) return false;
  FoundProperty p = findProperty(obj->cls, name);
  auto t = p.member ? pluginPropertyType(h, p) : std::nullopt;
  if (!t || t->kind != TypeCode::Kind::Boolean) return false;
  *out = readValue<bool>(obj, p);
  return true;
}

bool getPropInteger(KSObject o, const char* name, intptr_t* out) noexcept {
  Host::Impl& h = hostFor("REALGetPropValueInteger");
  if (!o || !name || !out) return false;
  ObjectHeader* obj = h.header(o, "REALGetPropValueInteger");
  if (obj->kind == Kind::FolderItem) return readCount(h, *h.folder(o, "REALGetPropValueInteger"), name, out);
  if (obj->kind != Kind::Plugin) return false;
  auto v = readInteger(h, obj, name);
  if (!v) return false;
  *out = static_cast<intptr_t>(*v);
  return true;
}

bool getPropInt(KSObject o, const char* name, int32_t* out) noexcept {
  Host::Impl& h = hostFor("REALGetPropValueInt");
  if (!o || !name || !out) return false;
  ObjectHeader* obj = h.header(o, "REALGetPropValueInt");
  std::optional<int64_t> v;
  if (obj->kind == Kind::FolderItem) {
    intptr_t n = 0;
    if (readCount(h, *h.folder(o, "REALGetPropValueInt"), name, &n)) v = n;
  } else if (obj->kind == Kind::Plugin) {
    v = readInteger(h, obj, name);
  }
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return false;
  *out = static_cast<int32_t>(*v);
  return true;
}

}  // namespace fns

Ref Host::folderItem(const std::filesystem::path& path) {
  return Ref::adopt(impl_->newFolderItem(fsys::fromPath(path)));
}

std::string Host::folderPath(KSObject item) const {
  if (!item) return {};
  ObjectHeader* h = impl_->header(item, "folderPath");
  return h->kind == Kind::FolderItem ? impl_->folder(item, "folderPath")->path : std::string();
}

void Host::fail(MemberFailure failure) {
  impl_->failures.emplace_back(normalPath(fsys::fromPath(failure.item)), std::move(failure.member));
}

void Host::clearFailures() { impl_->failures.clear(); }

}  // namespace ks::standin
