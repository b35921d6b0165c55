/*
 * Converts paths and entry names between UTF-16 and UTF-8 and carries out the calls of an open
 * file through a swappable table. File fetches that table anew for its operations, so a swapped
 * entry also reaches files already open; identify and discard bypass it. Reads and writes go
 * through seekTo, which trusts the remembered position only while posKnown_ is true, so whatever
 * moves the position another way must clear that flag.
 */
#include "file_io.h"

namespace ks::zip::detail {

FileOps& fileOps() noexcept {
  static FileOps ops = platformFileOps();
  return ops;
}

bool utf16ToUtf8(std::u16string_view in, std::string& out) {
  out.clear();
  // One unit needs at most 3 bytes, and a surrogate pair takes 4 for two units, so the text never
  // outgrows this.
  out.reserve(in.size() * 3);
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    // A NUL would silently cut the platform path short and name another file.
    if (c == 0) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which comes out below as F0 9F 98 80;
      // ++i skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(in[++i]) - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

bool utf16PathValid(std::u16string_view in) {
  if (in.empty()) return false;
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t c = in[i];
    if (c == 0) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

bool nameToNative(std::string_view utf8, NativePath& out) {
  out.clear();
  if constexpr (sizeof(PathChar) == 1) {
    out.assign(utf8.begin(), utf8.end());
    return true;
  } else {
    for (size_t i = 0; i < utf8.size();) {
      const auto b = static_cast<uint8_t>(utf8[i]);
      const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
      if (n == 0 || i + n > utf8.size()) return false;
      // The mask keeps the lead byte's payload bits: E2 82 AC starts as 2, then becomes 0x82 and
      // 0x20AC.
      uint32_t c = n == 1 ? b : b & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) {
        const auto t = static_cast<uint8_t>(utf8[i + k]);
        if ((t >> 6) != 2) return false;
        c = (c << 6) | (t & 0x3F);
      }
      // Smallest code point for each length, indexed by n; a longer form than needed, such as C0
      // 80 for 0, is refused.
      const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
      if (c < 0x10000) {
        out.push_back(static_cast<PathChar>(c));
      } else {
        out.push_back(static_cast<PathChar>(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<PathChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      }
      i += n;
    }
    return true;
  }
}

bool File::open(const PathChar* path, FileMode mode) noexcept {
  close();
  id_ = fileOps().open(path, mode);
  pos_ = 0;
  posKnown_ = id_ != nullptr;
  return id_ != nullptr;
}

bool File::createNewAt(DirId dir, const PathChar* name, AtFault& fault) noexcept {
  close();
  id_ = fileOps().createNewAt(dir, name, &fault);
  pos_ = 0;
  posKnown_ = id_ != nullptr;
  return id_ != nullptr;
}

// Leaves the position at the end of the file, hence the cleared flag: the next read or write seeks
// again.
int64_t File::size() noexcept {
  posKnown_ = false;
  if (!fileOps().seek(id_, 0, SeekFrom::End)) return -1;
  return fileOps().tell(id_);
}

bool File::seekTo(uint64_t offset) noexcept {
  if (posKnown_ && pos_ == offset) return true;
  if (offset > static_cast<uint64_t>(INT64_MAX) ||
      !fileOps().seek(id_, static_cast<int64_t>(offset), SeekFrom::Begin)) {
    posKnown_ = false;
    return false;
  }
  pos_ = offset;
  posKnown_ = true;
  return true;
}

int32_t File::readAt(uint64_t offset, void* buffer, size_t size) noexcept {
  if (!seekTo(offset)) return 22;
  // A zero size still seeks but does not call read, so 22 is possible and 20 is not.
  size_t got = size == 0 ? 0 : fileOps().read(id_, buffer, size);
  // A short read moved the position by the bytes it got, so pos_ stays right without a new seek.
  pos_ += got;
  return got == size ? 0 : 20;
}

bool File::writeAt(uint64_t offset, const void* data, size_t size) noexcept {
  if (!seekTo(offset)) return false;
  size_t put = size == 0 ? 0 : fileOps().write(id_, data, size);
  pos_ += put;
  return put == size;
}

bool File::flush() noexcept { return fileOps().flush(id_); }

bool File::truncate(uint64_t size) noexcept {
  posKnown_ = false;
  return fileOps().truncate(id_, size);
}

void File::reserve(uint64_t size) noexcept { fileOps().reserve(id_, size); }

bool File::identify(FileIdentity& out) const noexcept {
  return id_ != nullptr && identifyFile(id_, out);
}

bool File::discard(uint64_t offset, uint64_t size) noexcept {
  return id_ != nullptr && discardRange(id_, offset, size);
}

bool File::close() noexcept {
  if (id_ == nullptr) return true;
  FileId id = id_;
  // Cleared before the call, so a failed close is not tried again on an id that is gone.
  id_ = nullptr;
  posKnown_ = false;
  return fileOps().close(id);
}

}  // namespace ks::zip::detail
