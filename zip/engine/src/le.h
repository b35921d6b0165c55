// Little-endian records, field by field, with bounds checked once: a writer
// or reader that runs past its buffer stops and reports !ok(); nothing is
// written past the end and nothing is read from past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ks::zip::detail {

// Failure is sticky: once a put does not fit, later ones are dropped even if they would, so one
// ok() check after a whole record is enough.
class LeWriter {
 public:
  LeWriter(uint8_t* buffer, size_t capacity) : p_(buffer), cap_(capacity) {}
  void put16(uint16_t v) { putInt(v, 2); }
  void put32(uint32_t v) { putInt(v, 4); }
  void put64(uint64_t v) { putInt(v, 8); }
  void putBytes(const void* data, size_t size) {
    if (!reserve(size)) return;
    // memcpy must not be given a null pointer even for zero bytes, so an empty field skips it.
    if (size > 0) std::memcpy(p_ + n_, data, size);
    n_ += size;
  }
  bool ok() const { return ok_; }
  size_t size() const { return n_; }

 private:
  bool reserve(size_t size) {
    // n_ never exceeds cap_, so the subtraction cannot wrap, as n_ + size could.
    if (!ok_ || size > cap_ - n_) ok_ = false;
    return ok_;
  }
  void putInt(uint64_t v, int bytes) {
    if (!reserve(static_cast<size_t>(bytes))) return;
    // Low byte first on any host: 0x1234 is written as 0x34, 0x12.
    for (int i = 0; i < bytes; ++i) p_[n_++] = static_cast<uint8_t>(v >> (8 * i));
  }
  uint8_t* p_;
  size_t cap_;
  size_t n_ = 0;
  bool ok_ = true;
};

// A failed get returns 0, which looks like a stored 0, so check ok() before relying on values.
class LeReader {
 public:
  LeReader(const uint8_t* data, size_t size) : p_(data), size_(size) {}
  uint16_t get16() { return static_cast<uint16_t>(getInt(2)); }
  uint32_t get32() { return static_cast<uint32_t>(getInt(4)); }
  uint64_t get64() { return getInt(8); }
  void skip(size_t size) {
    if (!ok_ || size > size_ - n_) ok_ = false;
    else n_ += size;
  }
  bool ok() const { return ok_; }
  size_t offset() const { return n_; }
  // 0 after a failure, so a loop that runs while bytes are left ends.
  size_t left() const { return ok_ ? size_ - n_ : 0; }

 private:
  uint64_t getInt(int bytes) {
    if (!ok_ || static_cast<size_t>(bytes) > size_ - n_) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    // Widened before the shift, since a promoted int could not be shifted by up to 56 bits.
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p_[n_++]) << (8 * i);
    return v;
  }
  const uint8_t* p_;
  size_t size_;
  size_t n_ = 0;
  bool ok_ = true;
};

// These loads check no bounds: the caller must have 2, 4 or 8 bytes at `p`, which need not be
// aligned.
inline uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t load64(const uint8_t* p) {
  return static_cast<uint64_t>(load32(p)) | (static_cast<uint64_t>(load32(p + 4)) << 32);
}

}  // namespace ks::zip::detail
