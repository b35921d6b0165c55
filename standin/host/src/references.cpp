// Ref and Str: one owned reference to a host object or string, for the
// tests and tools that drive plugins.
#include <string>
#include <utility>

#include "internal.h"

namespace ks::standin {

// Takes over a reference the caller already owns, so the count does not change.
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
  // The temporary locks the new object before the move assignment releases the old one, so two
  // Refs to the same object never let its count touch zero.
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
  // The member is cleared before the release, because the finalisers this may run could reach the
  // same Ref again and release it twice.
  if (KSObject o = std::exchange(o_, nullptr)) hostFor("Ref (release)").unlock(o, "Ref (release)");
}

Str Str::adopt(KSString s) noexcept {
  Str r;
  r.s_ = s;
  return r;
}

Str Str::retain(KSString s) noexcept {
  // Strings have no lock call of their own; stringRec finds the record and the count is raised
  // directly.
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

}  // namespace ks::standin
