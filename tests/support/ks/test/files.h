// Files, temporary folders and UTF-16 paths as every test, benchmark and fuzz
// target handles them. Header only: the benchmarks take the decoder without
// linking the tests' support library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "ks/test/os.h"

namespace ks::test {

namespace fs = std::filesystem;

// The whole file as bytes, in a std::string or a vector of octets; empty
// when the file cannot be read.
template <class Bytes = std::string>
Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's content; false when it could not be written.
inline bool writeFile(const fs::path& p, const void* data, size_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}
inline bool writeFile(const fs::path& p, std::string_view bytes) {
  return writeFile(p, bytes.data(), bytes.size());
}

// A new folder below the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "ks-test-") : path_(os::makeTempDir(prefix)) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { os::removeTree(path_); }
  const fs::path& path() const noexcept { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// UTF-8 as UTF-16, the form the engine takes paths in. The text is trusted
// to be UTF-8; a sequence cut short by the end gives what it has, and
// nothing past the end is read.
inline std::u16string u16(std::string_view utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < len && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}
inline std::u16string u16(const std::string& utf8) { return u16(std::string_view(utf8)); }
inline std::u16string u16(const char* utf8) { return u16(std::string_view(utf8)); }
inline std::u16string u16(const fs::path& p) {
  const std::u8string s = p.u8string();
  return u16(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

}  // namespace ks::test
