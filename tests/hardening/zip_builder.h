// A tiny ZIP writer for crafting damaged archives in code: each entry's
// records are written from plain fields, so a case can state exactly what is
// wrong, and the built archive remembers where each record lies so that a
// case can patch a field afterwards.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ks::hardening {

inline uint32_t crc32Of(std::string_view data) {
  return static_cast<uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Raw DEFLATE (no zlib wrapper); with a dictionary the stream may refer to
// bytes before its own start, which an inflater without it must refuse.
inline std::string deflateRaw(std::string_view data, std::string_view dictionary = {}) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  if (!dictionary.empty())
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                         static_cast<uInt>(dictionary.size()));
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Entry {
  std::string name;
  std::string stored;        // the bytes as they lie in the archive
  uint16_t method = 0;
  uint16_t flags = 0x0800;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t externalAttributes = 0;
  std::string localExtra;
  std::string centralExtra;
  // Several central records may share one local record (overlapping entries).
  int sharesLocalOf = -1;
};

inline Entry stored(std::string name, std::string content) {
  Entry e;
  e.name = std::move(name);
  e.crc = crc32Of(content);
  e.compressedSize = e.uncompressedSize = content.size();
  e.stored = std::move(content);
  return e;
}

inline Entry deflated(std::string name, std::string_view content) {
  Entry e;
  e.name = std::move(name);
  e.method = 8;
  e.crc = crc32Of(content);
  e.stored = deflateRaw(content);
  e.compressedSize = e.stored.size();
  e.uncompressedSize = content.size();
  return e;
}

struct Options {
  bool zip64 = false;             // write a zip64 end record and locator too
  uint16_t thisDisk = 0;
  uint16_t cdDisk = 0;
  int64_t entriesOnDisk = -1;     // -1: the real count
  int64_t totalEntries = -1;
  std::string comment;
};

struct Built {
  std::string bytes;
  std::vector<size_t> localOffsets;
  std::vector<size_t> centralOffsets;
  size_t cdOffset = 0;
  size_t cdSize = 0;
  size_t zip64EndOffset = 0;   // valid with Options::zip64
  size_t locatorOffset = 0;
  size_t endOffset = 0;        // the end of central directory record

  void put(size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.at(at + static_cast<size_t>(i)) = static_cast<char>(v >> (8 * i));
  }
  void put16(size_t at, uint16_t v) { put(at, v, 2); }
  void put32(size_t at, uint32_t v) { put(at, v, 4); }
  void put64(size_t at, uint64_t v) { put(at, v, 8); }
};

namespace detail {
inline void le(std::string& s, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
inline uint32_t clamp32(uint64_t v) { return v >= 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }
}  // namespace detail

inline Built build(const std::vector<Entry>& entries, const Options& o = {}) {
  using detail::le;
  Built b;
  std::string& s = b.bytes;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.sharesLocalOf >= 0) {
      b.localOffsets.push_back(b.localOffsets.at(static_cast<size_t>(e.sharesLocalOf)));
      continue;
    }
    b.localOffsets.push_back(s.size());
    le(s, 0x04034b50, 4);
    le(s, e.method == 8 ? 20 : 10, 2);
    le(s, e.flags, 2);
    le(s, e.method, 2);
    le(s, 0x6000, 2);  // 12:00:00
    le(s, 0x5821, 2);  // 2024-01-01
    le(s, e.crc, 4);
    le(s, detail::clamp32(e.compressedSize), 4);
    le(s, detail::clamp32(e.uncompressedSize), 4);
    le(s, e.name.size(), 2);
    le(s, e.localExtra.size(), 2);
    s += e.name;
    s += e.localExtra;
    s += e.stored;
  }
  b.cdOffset = s.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    b.centralOffsets.push_back(s.size());
    le(s, 0x02014b50, 4);
    le(s, 20, 2);
    le(s, e.method == 8 ? 20 : 10, 2);
    le(s, e.flags, 2);
    le(s, e.method, 2);
    le(s, 0x6000, 2);
    le(s, 0x5821, 2);
    le(s, e.crc, 4);
    le(s, detail::clamp32(e.compressedSize), 4);
    le(s, detail::clamp32(e.uncompressedSize), 4);
    le(s, e.name.size(), 2);
    le(s, e.centralExtra.size(), 2);
    le(s, 0, 2);  // comment
    le(s, 0, 2);  // disk
    le(s, 0, 2);  // internal attributes
    le(s, e.externalAttributes, 4);
    le(s, detail::clamp32(b.localOffsets[i]), 4);
    s += e.name;
    s += e.centralExtra;
  }
  b.cdSize = s.size() - b.cdOffset;
  const uint64_t onDisk = o.entriesOnDisk >= 0 ? static_cast<uint64_t>(o.entriesOnDisk) : entries.size();
  const uint64_t total = o.totalEntries >= 0 ? static_cast<uint64_t>(o.totalEntries) : entries.size();
  if (o.zip64) {
    b.zip64EndOffset = s.size();
    le(s, 0x06064b50, 4);
    le(s, 44, 8);
    le(s, 0x031E, 2);
    le(s, 0x002D, 2);
    le(s, o.thisDisk, 4);
    le(s, o.cdDisk, 4);
    le(s, onDisk, 8);
    le(s, total, 8);
    le(s, b.cdSize, 8);
    le(s, b.cdOffset, 8);
    b.locatorOffset = s.size();
    le(s, 0x07064b50, 4);
    le(s, 0, 4);
    le(s, b.zip64EndOffset, 8);
    le(s, 1, 4);
  }
  b.endOffset = s.size();
  le(s, 0x06054b50, 4);
  le(s, o.thisDisk, 2);
  le(s, o.cdDisk, 2);
  le(s, o.zip64 ? 0xFFFF : (onDisk > 0xFFFF ? 0xFFFF : onDisk), 2);
  le(s, o.zip64 ? 0xFFFF : (total > 0xFFFF ? 0xFFFF : total), 2);
  le(s, o.zip64 ? 0xFFFFFFFFu : b.cdSize, 4);
  le(s, o.zip64 ? 0xFFFFFFFFu : b.cdOffset, 4);
  le(s, o.comment.size(), 2);
  s += o.comment;
  return b;
}

// Offsets of the fields a case patches, from the start of each record.
namespace field {
constexpr size_t kLocalCrc = 14, kLocalCompressed = 18, kLocalUncompressed = 22;
constexpr size_t kLocalNameLength = 26;
constexpr size_t kCentralFlags = 8, kCentralMethod = 10, kCentralCrc = 16;
constexpr size_t kCentralCompressed = 20, kCentralUncompressed = 24, kCentralLocalOffset = 42;
constexpr size_t kEndThisDisk = 4, kEndEntriesOnDisk = 8, kEndTotalEntries = 10;
constexpr size_t kEndCdSize = 12, kEndCdOffset = 16;
constexpr size_t kZip64EndCdSize = 40, kZip64EndCdOffset = 48;
constexpr size_t kLocatorOffset = 8;
}  // namespace field

}  // namespace ks::hardening
