// Host strings: reference-counted bytes with an encoding tag, their
// conversions, and the string routines of the host's global methods.
#include <cstdlib>
#include <cstring>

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
namespace {

constexpr size_t kStringQuarantine = 4096;
// Every string and conversion ends in this many zero bytes: enough for a
// UTF-16 terminator whatever the encoding.
constexpr size_t kTerminator = 2;

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Decodes one UTF-8 sequence at s[i]; false when it is not well-formed
// (overlong forms, surrogates and values past U+10FFFF included).
bool nextUtf8(std::string_view s, size_t& i, uint32_t& cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t n;
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    n = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + n >= s.size()) return false;
  for (size_t k = 1; k <= n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += n + 1;
  return true;
}

bool validUtf8(std::string_view s) {
  uint32_t cp;
  for (size_t i = 0; i < s.size();)
    if (!nextUtf8(s, i, cp)) return false;
  return true;
}

void putUnit(std::string& out, uint16_t u) {
  char b[2];
  std::memcpy(b, &u, 2);  // native order: little-endian on every target we build
  out.append(b, 2);
}

bool utf8ToUtf16(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size() * 2);
  uint32_t cp;
  for (size_t i = 0; i < s.size();) {
    if (!nextUtf8(s, i, cp)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      putUnit(out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
      putUnit(out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      putUnit(out, static_cast<uint16_t>(cp));
    }
  }
  return true;
}

void putUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool utf16ToUtf8(std::string_view s, std::string& out) {
  out.clear();
  if (s.size() % 2) return false;
  auto unit = [&](size_t k) {
    uint16_t u;
    std::memcpy(&u, s.data() + 2 * k, 2);
    return u;
  };
  size_t n = s.size() / 2;
  for (size_t k = 0; k < n; ++k) {
    uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 >= n) return false;
      uint32_t lo = unit(k + 1);
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      putUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
      ++k;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    } else {
      putUtf8(out, u);
    }
  }
  return true;
}

// The bytes of a string for joining and comparing with one of another
// encoding: UTF-8 when they convert, else the bytes as they are.
std::string asUtf8(StringRec* r) {
  std::string out;
  if (r->encoding == KS_ENCODING_UTF8 || !convertText(r->view(), r->encoding, KS_ENCODING_UTF8, out))
    out.assign(r->view());
  return out;
}

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Fields of s split at sep (ASCII letters matched without case, as the host's
// text routines do); `unit` is 2 for UTF-16, where matches start on a unit.
std::vector<std::string_view> splitFields(std::string_view s, std::string_view sep, size_t unit) {
  std::vector<std::string_view> fields;
  if (s.empty()) return fields;  // an empty string has no fields
  if (sep.empty()) {
    fields.push_back(s);
    return fields;
  }
  auto matches = [&](size_t at) {
    for (size_t k = 0; k < sep.size(); ++k) {
      unsigned char a = static_cast<unsigned char>(s[at + k]);
      unsigned char b = static_cast<unsigned char>(sep[k]);
      bool letterByte =
          unit == 1 || (k % 2 == 0 && k + 1 < sep.size() && s[at + k + 1] == 0 && sep[k + 1] == 0);
      if (letterByte ? fold(a) != fold(b) : a != b) return false;
    }
    return true;
  };
  size_t start = 0;
  for (size_t i = 0; i + sep.size() <= s.size();) {
    if (matches(i)) {
      fields.push_back(s.substr(start, i - start));
      i += sep.size();
      start = i;
    } else {
      i += unit;
    }
  }
  fields.push_back(s.substr(start));
  return fields;
}

// The separator in the form of the source: UTF-16 for a UTF-16 source,
// otherwise 8-bit bytes.
std::string separatorFor(StringRec* src, StringRec* sep) {
  std::string out;
  bool srcWide = src->encoding == KS_ENCODING_UTF16;
  bool sepWide = sep->encoding == KS_ENCODING_UTF16;
  if (srcWide != sepWide &&
      convertText(sep->view(), sep->encoding, srcWide ? KS_ENCODING_UTF16 : KS_ENCODING_UTF8, out))
    return out;
  return std::string(sep->view());
}

std::vector<std::string_view> fieldsOf(StringRec* s, StringRec* sep, std::string& sepStore) {
  if (!s) return {};
  sepStore = sep ? separatorFor(s, sep) : std::string();
  return splitFields(s->view(), sepStore, s->encoding == KS_ENCODING_UTF16 ? 2 : 1);
}

intptr_t countFields(KSString s, KSString separator) noexcept {
  Host::Impl& h = hostFor("CountFields");
  std::string sepStore;
  auto fields = fieldsOf(h.stringRec(s, "CountFields"), h.stringRec(separator, "CountFields"), sepStore);
  return static_cast<intptr_t>(fields.size());
}

KSString nthField(KSString s, KSString separator, intptr_t index) noexcept {
  Host::Impl& h = hostFor("NthField");
  StringRec* src = h.stringRec(s, "NthField");
  std::string sepStore;
  auto fields = fieldsOf(src, h.stringRec(separator, "NthField"), sepStore);
  uint32_t encoding = src ? src->encoding : KS_ENCODING_UTF8;
  if (index < 1 || static_cast<size_t>(index) > fields.size()) return h.newString({}, encoding);
  return h.newString(fields[static_cast<size_t>(index) - 1], encoding);
}

intptr_t lenB(KSString s) noexcept {
  Host::Impl& h = hostFor("LenB");
  StringRec* r = h.stringRec(s, "LenB");
  return r ? static_cast<intptr_t>(r->size) : 0;
}

}  // namespace

bool nilEmptyStringsByDefault() noexcept {
  static const bool on = [] {
    const char* v = std::getenv("KS_STANDIN_NIL_EMPTY_STRINGS");
    return v && std::string_view(v) == "1";
  }();
  return on;
}

bool convertText(std::string_view bytes, uint32_t from, uint32_t to, std::string& out) {
  if (to == KS_ENCODING_NONE || from == to) {
    out.assign(bytes);
    return true;
  }
  std::string utf8;
  switch (from) {
    case KS_ENCODING_UTF8:
    case KS_ENCODING_NONE:  // bytes without an encoding convert only as UTF-8 text
      if (!validUtf8(bytes)) return false;
      utf8.assign(bytes);
      break;
    case KS_ENCODING_ASCII:
      if (!isAscii(bytes)) return false;
      utf8.assign(bytes);
      break;
    case KS_ENCODING_UTF16:
      if (!utf16ToUtf8(bytes, utf8)) return false;
      break;
    default:
      return false;
  }
  switch (to) {
    case KS_ENCODING_UTF8:
      out = std::move(utf8);
      return true;
    case KS_ENCODING_ASCII:
      if (!isAscii(utf8)) return false;
      out = std::move(utf8);
      return true;
    case KS_ENCODING_UTF16:
      return utf8ToUtf16(utf8, out);
    default:
      return false;
  }
}

StringRec* Host::Impl::stringRec(KSString s, const char* fn) {
  if (!s) return nullptr;
  auto* r = reinterpret_cast<StringRec*>(s);
  if (r->magic == impl::kDeadStringMagic)
    impl::die("%s: a string was used after its last reference was released", fn);
  if (r->magic != impl::kStringMagic) impl::die("%s: %p is not a host string", fn, static_cast<void*>(s));
  if (r->hostSerial != serial) impl::die("%s: the string belongs to another host", fn);
  return r;
}

KSString Host::Impl::newString(std::string_view bytes, uint32_t encoding) {
  if (bytes.empty() && options.nilEmptyStrings) return nullptr;
  auto* r = static_cast<StringRec*>(std::malloc(sizeof(StringRec) + bytes.size() + kTerminator));
  if (!r) impl::die("out of memory for a string of %zu bytes", bytes.size());
  r->magic = impl::kStringMagic;
  r->refs = 1;
  r->encoding = encoding;
  r->size = static_cast<uint32_t>(bytes.size());
  r->hostSerial = serial;
  if (!bytes.empty()) std::memcpy(r->bytes(), bytes.data(), bytes.size());
  std::memset(r->bytes() + bytes.size(), 0, kTerminator);
  r->prev = nullptr;
  r->next = strings;
  if (strings) strings->prev = r;
  strings = r;
  ++stringCount;
  return reinterpret_cast<KSString>(r);
}

void Host::Impl::unlockString(KSString s, const char* fn) {
  StringRec* r = stringRec(s, fn);
  if (!r) return;
  if (--r->refs > 0) return;
  if (r->prev) r->prev->next = r->next;
  else strings = r->next;
  if (r->next) r->next->prev = r->prev;
  --stringCount;
  // Kept a while, bytes poisoned, so a release once too often is named
  // instead of landing in freed memory.
  r->magic = impl::kDeadStringMagic;
  KS_POISON(r->bytes(), r->size + kTerminator);
  deadStrings.push_back(r);
  if (deadStrings.size() > kStringQuarantine) {
    StringRec* old = deadStrings.front();
    deadStrings.pop_front();
    KS_UNPOISON(old->bytes(), old->size + kTerminator);
    std::free(old);
  }
}

namespace fns {

KSString buildString(const char* bytes, int32_t count, uint32_t encoding) noexcept {
  Host::Impl& h = hostFor("REALBuildStringWithEncoding");
  if (count < 0 || (count > 0 && !bytes)) return nullptr;
  return h.newString({bytes, static_cast<size_t>(count)}, encoding);
}

bool stringData(KSString s, uint32_t encoding, StringData* out) noexcept {
  Host::Impl& h = hostFor("PluginGetStringData");
  if (!out) impl::die("PluginGetStringData: no StringData to fill");
  *out = StringData{};
  StringRec* r = h.stringRec(s, "PluginGetStringData");
  std::string converted;
  if (r && !convertText(r->view(), r->encoding, encoding, converted)) return false;
  auto* c = static_cast<ConversionRec*>(std::malloc(sizeof(ConversionRec) + converted.size() + kTerminator));
  if (!c) impl::die("out of memory for a string conversion");
  c->magic = impl::kConversionMagic;
  if (!converted.empty()) std::memcpy(c->bytes(), converted.data(), converted.size());
  std::memset(c->bytes() + converted.size(), 0, kTerminator);
  c->prev = nullptr;
  c->next = h.conversions;
  if (h.conversions) h.conversions->prev = c;
  h.conversions = c;
  ++h.conversionCount;
  out->data = c->bytes();
  out->length = converted.size();
  out->hostPrivate = c;
  return true;
}

void disposeStringData(StringData* data) noexcept {
  Host::Impl& h = hostFor("PluginDisposeStringData");
  if (!data || !data->hostPrivate) return;  // nothing held, as after a failed conversion
  auto* c = static_cast<ConversionRec*>(data->hostPrivate);
  if (c->magic != impl::kConversionMagic)
    impl::die("PluginDisposeStringData: the StringData was disposed already or never filled by the host");
  c->magic = 0;
  if (c->prev) c->prev->next = c->next;
  else h.conversions = c->next;
  if (c->next) c->next->prev = c->prev;
  --h.conversionCount;
  std::free(c);
  *data = StringData{};
}

const char* cString(KSString s) noexcept {
  Host::Impl& h = hostFor("StringGetCString");
  StringRec* r = h.stringRec(s, "StringGetCString");
  return r ? r->bytes() : nullptr;
}

void unlockString(KSString s) noexcept { hostFor("REALUnlockString").unlockString(s, "REALUnlockString"); }

int32_t compareStrings(KSString a, KSString b) noexcept {
  Host::Impl& h = hostFor("RuntimeStringCompare");
  StringRec* ra = h.stringRec(a, "RuntimeStringCompare");
  StringRec* rb = h.stringRec(b, "RuntimeStringCompare");
  std::string sa, sb;
  if (ra && rb && ra->encoding != rb->encoding &&
      (ra->encoding == KS_ENCODING_UTF16 || rb->encoding == KS_ENCODING_UTF16)) {
    sa = asUtf8(ra);
    sb = asUtf8(rb);
  } else {
    if (ra) sa.assign(ra->view());
    if (rb) sb.assign(rb->view());
  }
  size_t n = std::min(sa.size(), sb.size());
  for (size_t i = 0; i < n; ++i) {
    int d = fold(static_cast<unsigned char>(sa[i])) - fold(static_cast<unsigned char>(sb[i]));
    if (d) return d < 0 ? -1 : 1;
  }
  return sa.size() < sb.size() ? -1 : sa.size() > sb.size() ? 1 : 0;
}

KSString addStrings(KSString a, KSString b) noexcept {
  Host::Impl& h = hostFor("RuntimeAddString");
  StringRec* ra = h.stringRec(a, "RuntimeAddString");
  StringRec* rb = h.stringRec(b, "RuntimeAddString");
  if (!ra && !rb) return h.newString({}, KS_ENCODING_UTF8);
  if (!ra || !rb || ra->encoding == rb->encoding) {
    StringRec* any = ra ? ra : rb;
    std::string joined;
    if (ra) joined.append(ra->view());
    if (rb) joined.append(rb->view());
    return h.newString(joined, any->encoding);
  }
  return h.newString(asUtf8(ra) + asUtf8(rb), KS_ENCODING_UTF8);
}

KSFunction globalMethod(const char* module, const char* declaration) noexcept {
  Host::Impl& h = hostFor("REALLoadGlobalMethod");
  if (!declaration) return nullptr;
  std::string_view d = declaration;
  if (module && *module) {
    for (const RegisteredModule& m : h.modules)
      if (m.name == module)
        for (const RegisteredMember& method : m.methods)
          if (method.decl.text == d) return method.function;
    return nullptr;
  }
  if (d == "CountFields(aString as String, separator as String) as Integer")
    return reinterpret_cast<KSFunction>(&countFields);
  if (d == "NthField(aString as String, separator as String, index as Integer) as String")
    return reinterpret_cast<KSFunction>(&nthField);
  if (d == "LenB( s as string ) as integer") return reinterpret_cast<KSFunction>(&lenB);
  return nullptr;
}

}  // namespace fns
}  // namespace ks::standin
