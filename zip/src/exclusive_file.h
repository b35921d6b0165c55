// Creating an extracted file without ever following a link at its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ks::zip::plugin {

class ExclusiveFile {
 public:
  ExclusiveFile() noexcept = default;
  ExclusiveFile(const ExclusiveFile&) = delete;
  ExclusiveFile& operator=(const ExclusiveFile&) = delete;
  ~ExclusiveFile() { close(); }

  // Creates the file at the UTF-8 `path` only if nothing at all is there,
  // not even a dangling link. False when anything is in the way.
  bool create(const char* path) noexcept;
  // A path that names the created file itself, so that whoever opens it by
  // path writes into that file even if something else was put at `path`
  // meanwhile; empty when the platform has no such name.
  std::u16string_view selfPath() noexcept;
  bool write(const void* data, size_t size) noexcept;
  // Last access and modification, seconds since 1970.
  bool setTimes(int64_t time) noexcept;
  // True when nothing was open or the close succeeded.
  bool close() noexcept;

 private:
  int fd_ = -1;
  char16_t self_[40] = {};
  size_t selfLength_ = 0;
};

}  // namespace ks::zip::plugin
