/*
 * Owns the state behind an archive handle and turns raw central directory records into entry data.
 * The per-entry queries go through entryAt, which parses the record afresh from the directory
 * bytes held in memory, so the pointers in a CentralEntry lie inside centralDir and last no longer
 * than that buffer. DOS times become seconds through a per-archive cache of hour starts. On a
 * handle without state the plain getters answer None, false, 0 or an empty view, while
 * DescribeEntry records an error.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "le.h"
#include "state.h"

namespace ks::zip {

ArchiveState::~ArchiveState() {
  delete[] scratch;
  detail::inflaterDestroy(inflater);
  detail::destroyDeflater(deflater);
}

ArchiveHandle::~ArchiveHandle() { delete state; }

ArchiveHandle::ArchiveHandle(ArchiveHandle&& other) noexcept
    : errorCode(other.errorCode), state(other.state) {
  // The source is left empty, so its destructor deletes null and the state keeps a single owner.
  other.errorCode = 0;
  other.state = nullptr;
}

ArchiveHandle& ArchiveHandle::operator=(ArchiveHandle&& other) noexcept {
  // Without this test, moving a handle onto itself would delete its own state.
  if (this != &other) {
    delete state;
    errorCode = other.errorCode;
    state = other.state;
    other.errorCode = 0;
    other.state = nullptr;
  }
  return *this;
}

OpenMode GetOpenMode(const ArchiveHandle& h) noexcept {
  return h.state ? h.state->mode : OpenMode::None;
}

bool IsZip64(const ArchiveHandle& h) noexcept { return h.state && h.state->zip64; }

uint32_t EntryCount(const ArchiveHandle& h) noexcept { return h.state ? h.state->entryCount : 0; }

namespace detail {

uint8_t* scratchOf(ArchiveState& st) {
  // Allocated on first use and then kept. After a failed allocation the pointer stays null, so the
  // caller must check it and the next call tries again.
  if (st.scratch == nullptr) st.scratch = new (std::nothrow) uint8_t[kScratchSize];
  return st.scratch;
}

// `size` may run past this record to the end of the directory. On false, `e` may be partly filled
// and must not be used.
bool parseCentral(const uint8_t* record, size_t size, CentralEntry& e) {
  LeReader r(record, size);
  if (r.get32() != kCentralSig) return false;
  e.versionMadeBy = r.get16();
  e.versionNeeded = r.get16();
  e.flags = r.get16();
  e.method = r.get16();
  e.dosTime = r.get16();
  e.dosDate = r.get16();
  e.crc32 = r.get32();
  uint32_t comp = r.get32();
  uint32_t uncomp = r.get32();
  e.nameSize = r.get16();
  e.extraSize = r.get16();
  e.commentSize = r.get16();
  r.get16();  // disk number start
  e.internalAttributes = r.get16();
  e.externalAttributes = r.get32();
  uint32_t offset = r.get32();
  if (!r.ok()) return false;
  // Three 16-bit lengths add up to at most 196605, so the sum cannot wrap.
  size_t tail = size_t{e.nameSize} + e.extraSize + e.commentSize;
  if (tail > r.left()) return false;
  e.name = record + kCentralHeaderSize;
  e.extra = e.name + e.nameSize;
  e.comment = e.extra + e.extraSize;
  e.compressedSize = comp;
  e.uncompressedSize = uncomp;
  e.localHeaderOffset = offset;
  e.hadZip64Extra = false;
  if (comp != kMax32 && uncomp != kMax32 && offset != kMax32) return true;

  // Walk the extra area for the ZIP64 field; only then must it be well formed.
  LeReader x(e.extra, e.extraSize);
  while (x.left() > 0) {
    uint16_t id = x.get16();
    uint16_t len = x.get16();
    // One to three stray bytes cannot hold an id and a length, so they fail here as well.
    if (!x.ok() || len > x.left()) return false;
    if (id == 0x0001) {
      // Bounded by the field's own length, so a field too short for its values fails instead of
      // reading into the next one.
      LeReader z(e.extra + x.offset(), len);
      // The field holds just the saturated values, in this order, so the reads must not be
      // swapped. When only the offset is saturated, it is the first 8 bytes.
      if (uncomp == kMax32) e.uncompressedSize = z.get64();
      if (comp == kMax32) e.compressedSize = z.get64();
      if (offset == kMax32) e.localHeaderOffset = z.get64();
      if (!z.ok()) return false;
      e.hadZip64Extra = true;
      return true;
    }
    x.skip(len);
  }
  // No ZIP64 field: the saturated values are taken as they stand.
  return true;
}

// Date 22639 is 44 * 512 + 3 * 32 + 15, or 2024-03-15; time 28079 is 13 * 2048 + 45 * 32 + 15, or
// 13:45:30. A result of 0 also stands for a failed conversion.
int64_t dosToTime(uint16_t dosTime, uint16_t dosDate) {
  std::tm tm{};
  tm.tm_isdst = -1;
  tm.tm_year = ((dosDate >> 9) & 127) + 80;
  tm.tm_mon = ((dosDate >> 5) & 15) - 1;
  tm.tm_mday = dosDate & 31;
  tm.tm_hour = (dosTime >> 11) & 31;
  tm.tm_min = (dosTime >> 5) & 63;
  // Seconds are stored in steps of two: the shift doubles them and the mask drops the minute bits.
  tm.tm_sec = (dosTime << 1) & 62;
  int64_t t = 0;
  return fileOps().makeLocalTime(&tm, &t) ? t : 0;
}

int64_t dosToTime(uint16_t dosTime, uint16_t dosDate, HourCache& cache) {
  unsigned hour = (dosTime >> 11) & 31;
  // The added 1 keeps the key above 0, so a zeroed slot matches no hour.
  uint32_t key = ((uint32_t{dosDate} << 5) | hour) + 1;
  // The product wraps at 32 bits and its top 6 bits pick the slot: key 1 gives slot 39. Hours that
  // share a slot replace each other.
  size_t slot = (key * 2654435761u) >> 26;  // 64 slots
  int64_t rest = ((dosTime >> 5) & 63) * 60 + ((dosTime << 1) & 62);
  if (cache.key[slot] != key) {
    // The hour's start, minutes and seconds added after: a zone shift that
    // falls inside an hour (not on it) would be off by it for that hour.
    int64_t start = dosToTime(static_cast<uint16_t>(hour << 11), dosDate);
    // 0 may mean failure, so it is not cached and the full time is converted instead.
    if (start == 0) return dosToTime(dosTime, dosDate);
    cache.key[slot] = key;
    cache.start[slot] = start;
  }
  return cache.start[slot] + rest;
}

void timeToDos(int64_t time, uint16_t& dosTime, uint16_t& dosDate) {
  std::tm tm{};
  if (!fileOps().localTime(time, &tm)) {
    dosTime = dosDate = 0;
    return;
  }
  // The 7-bit year holds 1980 to 2107; a time outside would wrap to another
  // century, so it is held at the nearer end of the range instead.
  const int year = tm.tm_year + 1900;
  if (year < 1980) {
    dosTime = 0;                           // 00:00:00
    dosDate = 1 * 32 + 1;                  // 1980-01-01
  } else if (year > 2107) {
    dosTime = 23 * 2048 + 59 * 32 + 29;    // 23:59:58
    dosDate = 127 * 512 + 12 * 32 + 31;    // 2107-12-31
  } else {
    // Odd seconds round down: 31 is stored as 15 and reads back as 30.
    dosTime = static_cast<uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
    dosDate = static_cast<uint16_t>((year - 1980) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday);
  }
}

}  // namespace detail

namespace {

using detail::CentralEntry;

bool hasEntries(const ArchiveHandle& h) {
  return h.state && (h.state->mode == OpenMode::Reading || h.state->mode == OpenMode::Writing ||
                     h.state->mode == OpenMode::Finalised);
}

// Central records were validated when loaded or written, so parsing cannot fail here.
bool entryAt(const ArchiveHandle& h, uint32_t index, CentralEntry& e) {
  if (!hasEntries(h) || index >= h.state->entryCount) return false;
  const auto& cd = h.state->centralDir;
  // Offsets are kept per entry because records vary in length.
  size_t at = h.state->centralDirOffsets[index];
  return detail::parseCentral(cd.data() + at, cd.size() - at, e);
}

bool isDirectory(const CentralEntry& e) {
  // The length test comes first, as an empty name has no last byte to look at.
  return (e.nameSize > 0 && e.name[e.nameSize - 1] == '/') || (e.externalAttributes & 0x10) != 0;
}

}  // namespace

bool EntryIsDirectory(const ArchiveHandle& h, uint32_t index) noexcept {
  CentralEntry e;
  return entryAt(h, index, e) && isDirectory(e);
}

// The view shows the raw name bytes inside centralDir, with no terminator, and must not outlive
// the state.
std::string_view EntryName(const ArchiveHandle& h, uint32_t index) noexcept {
  CentralEntry e;
  if (!entryAt(h, index, e)) return {};
  return {reinterpret_cast<const char*>(e.name), e.nameSize};
}

bool EntryNameUtf8(const ArchiveHandle& h, uint32_t index, std::string& out) noexcept {
  CentralEntry e;
  if (!entryAt(h, index, e)) return false;
  return NameToUtf8({reinterpret_cast<const char*>(e.name), e.nameSize}, e.flags, false, out);
}

// The handle is not const: a failure sets its error code and the time lookup fills the hour cache.
// `out` is untouched on failure.
bool DescribeEntry(ArchiveHandle& h, uint32_t index, EntryRecord& out) noexcept {
  CentralEntry e;
  if (!entryAt(h, index, e)) return detail::fail(h, kInvalidParameter);
  out = EntryRecord{};
  out.fileIndex = index;
  out.centralDirOffset = h.state->centralDirOffsets[index];
  out.versionMadeBy = e.versionMadeBy;
  out.versionNeeded = e.versionNeeded;
  out.flags = e.flags;
  out.method = e.method;
  out.time = detail::dosToTime(e.dosTime, e.dosDate, h.state->hours);
  out.crc32 = e.crc32;
  out.compressedSize = e.compressedSize;
  out.uncompressedSize = e.uncompressedSize;
  out.internalAttributes = e.internalAttributes;
  out.externalAttributes = e.externalAttributes;
  out.localHeaderOffset = e.localHeaderOffset;
  out.isDirectory = isDirectory(e);
  out.isEncrypted = (e.flags & 0x41) != 0;
  // Bit 5 (patched data) makes an entry unsupported without marking it encrypted. extractToFile
  // applies the same test.
  out.isSupported = (e.method == 0 || e.method == 8) && (e.flags & 0x61) == 0;
  // A long name is cut so that the last byte keeps the zero set by the reset above; EntryName
  // gives it whole.
  size_t nameKept = std::min<size_t>(e.nameSize, sizeof out.name - 1);
  std::memcpy(out.name, e.name, nameKept);
  size_t commentKept = std::min<size_t>(e.commentSize, sizeof out.comment - 1);
  std::memcpy(out.comment, e.comment, commentKept);
  out.commentSize = static_cast<uint32_t>(commentKept);
  return true;
}

}  // namespace ks::zip
