#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "codec.h"
#include "le.h"
#include "state.h"

namespace ks::zip {

struct Deflater {
  z_stream z{};
  int level = 0;  // the level the stream was set up for
};

void detail::destroyDeflater(Deflater* d) {
  if (d == nullptr) return;
  deflateEnd(&d->z);
  delete d;
}

using namespace detail;

namespace {

constexpr size_t kZip64LocalExtra = 20;
constexpr size_t kEndRecordsMax = kZip64EndSize + kZip64LocatorSize + kEndSize;
// What may follow a sound archive's directory: its end records, each with
// less than 64 KiB of its own (a zip64 record's extensible data, the
// comment), and less than 64 KiB after the end record. Appending keeps what
// follows the directory in memory, so an archive with more there (a gap
// before the end record) is refused instead.
constexpr uint64_t kTailRoom = 256 * 1024;

bool writing(const ArchiveHandle& h) { return h.state && h.state->mode == OpenMode::Writing; }

// Every write goes to an absolute logical offset; the file position is that
// plus the length of any data prepended to an archive taken over from a reader.
// While appending, the part of a write that falls into the window of the old
// directory waits in memory (see completeAppend).
bool put(ArchiveState& st, uint64_t offset, const void* data, size_t size) {
  const uint64_t pos = offset + st.shift;
  const auto* bytes = static_cast<const uint8_t*>(data);
  ArchiveState::AppendGuard& g = st.append;
  if (g.active && pos < g.length && pos + size > g.at) {
    const uint64_t from = std::max(pos, g.at), to = std::min(pos + size, g.length);
    if (pos < g.at && !st.file.writeAt(pos, bytes, static_cast<size_t>(g.at - pos))) return false;
    std::memcpy(g.fresh.data() + (from - g.at), bytes + (from - pos), static_cast<size_t>(to - from));
    if (pos + size > g.length &&
        !st.file.writeAt(g.length, bytes + (g.length - pos), static_cast<size_t>(pos + size - g.length)))
      return false;
  } else if (!st.file.writeAt(pos, data, size)) {
    return false;
  }
  st.fileSize = std::max(st.fileSize, pos + size);
  return true;
}

// A NUL is refused too: every reader takes the name as ending there, so
// the entry would be read back under another name than the one stored.
bool nameHasBadChar(const char* name, size_t size) {
  if (size > 0 && name[0] == '/') return true;
  for (size_t i = 0; i < size; ++i)
    if (name[i] == '\\' || name[i] == ':' || name[i] == '\0') return true;
  return false;
}

// C1: the handle is writing, the name is there, a comment count has bytes.
bool checkC1(const ArchiveHandle& h, const char* name, size_t nameSize, const void* comment,
             uint16_t commentSize) {
  return writing(h) && name != nullptr && nameSize > 0 && (commentSize == 0 || comment != nullptr);
}
bool checkC2(const ArchiveState& st) { return st.entryCount < (st.zip64 ? kMax32 : 0xFFFFu); }
bool checkC5(const ArchiveState& st, size_t nameSize, uint16_t commentSize) {
  return st.centralDir.size() + kCentralHeaderSize + nameSize + 28 + commentSize < kMax32;
}
bool checkC6(const ArchiveState& st, size_t nameSize, uint16_t commentSize) {
  return st.zip64 ||
         st.archiveSize + 2 * uint64_t{nameSize} + commentSize + st.centralDir.size() + 98 <= kMax32;
}

struct NewEntry {
  const char* name;
  uint16_t nameSize;
  const void* comment;
  uint16_t commentSize;
  uint64_t headerOffset = 0;
  uint64_t writePos = 0;
  uint16_t method = 0, dosTime = 0, dosDate = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0, uncompressedSize = 0;
  uint32_t externalAttributes = 0;
};

bool placeholder(ArchiveHandle& h, NewEntry& e) {
  ArchiveState& st = *h.state;
  // 30 zero bytes and the name, in one write.
  uint8_t small[kLocalHeaderSize + 512] = {};
  std::unique_ptr<uint8_t[]> large;
  uint8_t* bytes = small;
  if (e.nameSize > 512) {
    large.reset(new (std::nothrow) uint8_t[kLocalHeaderSize + e.nameSize]());
    if (!large) return fail(h, kAllocFailed);
    bytes = large.get();
  }
  std::memcpy(bytes + kLocalHeaderSize, e.name, e.nameSize);
  e.headerOffset = st.archiveSize;
  if (!put(st, e.headerOffset, bytes, kLocalHeaderSize + e.nameSize)) return fail(h, kWriteFailed);
  e.writePos = e.headerOffset + kLocalHeaderSize + e.nameSize + (st.zip64 ? kZip64LocalExtra : 0);
  return true;
}

bool finalLocalHeader(ArchiveHandle& h, const NewEntry& e) {
  ArchiveState& st = *h.state;
  uint8_t header[kLocalHeaderSize];
  LeWriter w(header, sizeof header);
  w.put32(kLocalSig);
  w.put16(e.method == 8 ? 20 : 0);
  w.put16(0x0800);
  w.put16(e.method);
  w.put16(e.dosTime);
  w.put16(e.dosDate);
  w.put32(e.crc);
  w.put32(st.zip64 ? kMax32 : static_cast<uint32_t>(e.compressedSize));
  w.put32(st.zip64 ? kMax32 : static_cast<uint32_t>(e.uncompressedSize));
  w.put16(e.nameSize);
  w.put16(st.zip64 ? kZip64LocalExtra : 0);
  if (!w.ok() || !put(st, e.headerOffset, header, w.size())) return fail(h, kWriteFailed);
  if (!st.zip64) return true;
  uint8_t extra[kZip64LocalExtra];
  LeWriter x(extra, sizeof extra);
  x.put16(0x0001);
  x.put16(16);
  x.put64(e.uncompressedSize);
  x.put64(e.compressedSize);
  if (!x.ok() || !put(st, e.headerOffset + kLocalHeaderSize + e.nameSize, extra, x.size()))
    return fail(h, kWriteFailed);
  return true;
}

// Makes room for `more` bytes of central directory and one offset, growing
// geometrically so that recording stays linear over many entries.
bool reserveCentral(ArchiveState& st, size_t more) {
  try {
    size_t need = st.centralDir.size() + more;
    if (need > st.centralDir.capacity())
      st.centralDir.reserve(std::max(need, st.centralDir.capacity() * 2));
    if (st.centralDirOffsets.size() == st.centralDirOffsets.capacity())
      st.centralDirOffsets.reserve(std::max<size_t>(16, st.centralDirOffsets.capacity() * 2));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool record(ArchiveHandle& h, const NewEntry& e) {
  ArchiveState& st = *h.state;
  if (!st.zip64 && e.headerOffset > kMax32) return fail(h, kFileTooLarge);
  bool bigUncomp = e.uncompressedSize >= kMax32;
  bool bigComp = e.compressedSize >= kMax32;
  bool bigOffset = e.headerOffset >= kMax32;
  size_t extraSize = (bigUncomp || bigComp || bigOffset) ? 4 + 8 * (bigUncomp + bigComp + bigOffset) : 0;
  size_t recordSize = kCentralHeaderSize + e.nameSize + extraSize + e.commentSize;
  if (st.centralDir.size() + recordSize >= kMax32) return fail(h, kCentralDirTooLarge);

  size_t before = st.centralDir.size();
  if (!reserveCentral(st, recordSize)) return fail(h, kAllocFailed);
  st.centralDir.resize(before + recordSize);
  LeWriter w(st.centralDir.data() + before, recordSize);
  w.put32(kCentralSig);
  w.put16(0);  // version made by
  w.put16(e.method == 8 ? 20 : 0);
  w.put16(0x0800);
  w.put16(e.method);
  w.put16(e.dosTime);
  w.put16(e.dosDate);
  w.put32(e.crc);
  w.put32(bigComp ? kMax32 : static_cast<uint32_t>(e.compressedSize));
  w.put32(bigUncomp ? kMax32 : static_cast<uint32_t>(e.uncompressedSize));
  w.put16(e.nameSize);
  w.put16(static_cast<uint16_t>(extraSize));
  w.put16(e.commentSize);
  w.put16(0);  // disk number start
  w.put16(0);  // internal attributes
  w.put32(e.externalAttributes);
  w.put32(bigOffset ? kMax32 : static_cast<uint32_t>(e.headerOffset));
  w.putBytes(e.name, e.nameSize);
  if (extraSize > 0) {
    w.put16(0x0001);
    w.put16(static_cast<uint16_t>(extraSize - 4));
    if (bigUncomp) w.put64(e.uncompressedSize);
    if (bigComp) w.put64(e.compressedSize);
    if (bigOffset) w.put64(e.headerOffset);
  }
  w.putBytes(e.comment, e.commentSize);
  if (!w.ok()) {
    st.centralDir.resize(before);
    return fail(h, kInternalError);
  }
  st.centralDirOffsets.push_back(static_cast<uint32_t>(before));
  st.entryCount += 1;
  st.archiveSize = e.writePos;
  return true;
}

// Level 10 is zlib's level 9 with the longest search zlib offers: never
// shorten the chain, look at every candidate.
bool tuneLevel10(z_stream* z) { return deflateTune(z, 258, 258, 258, 32768) == Z_OK; }

// The state's deflate stream, ready for a new entry at `level` (1 to 10):
// reset when the level is the one it was made for, made anew otherwise.
int32_t deflaterFor(ArchiveState& st, int level, z_stream*& out) {
  if (st.deflater != nullptr && st.deflater->level == level) {
    out = &st.deflater->z;
    // A reset reloads the level's own search parameters, so level 10's are set again.
    if (deflateReset(out) != Z_OK || (level == 10 && !tuneLevel10(out))) return kInternalError;
    return 0;
  }
  destroyDeflater(st.deflater);
  st.deflater = nullptr;
  auto* d = new (std::nothrow) Deflater;
  if (d == nullptr) return kAllocFailed;
  int rc = deflateInit2(&d->z, level == 10 ? 9 : level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    delete d;
    return rc == Z_MEM_ERROR ? kAllocFailed : kInternalError;
  }
  if (level == 10 && !tuneLevel10(&d->z)) {
    destroyDeflater(d);
    return kInternalError;
  }
  d->level = level;
  st.deflater = d;
  out = &d->z;
  return 0;
}

// Where the local header offset of a central record is kept: byte position
// inside the record and width (4 or 8); width 0 when it cannot be found.
struct OffsetField {
  size_t at = 0;
  int width = 0;
};

OffsetField offsetFieldOf(const uint8_t* record, const CentralEntry& e) {
  constexpr size_t kOffsetAt = 42;
  if (load32(record + kOffsetAt) != kMax32) return {kOffsetAt, 4};
  if (!e.hadZip64Extra) return {};
  // The ZIP64 field holds the values whose 32-bit fields are saturated, in order.
  size_t at = kCentralHeaderSize + e.nameSize;
  const size_t end = at + e.extraSize;
  while (at + 4 <= end) {
    uint16_t id = load16(record + at);
    uint16_t len = load16(record + at + 2);
    if (id == 0x0001) {
      size_t value = at + 4 + 8 * ((load32(record + 24) == kMax32) + (load32(record + 20) == kMax32));
      if (value + 8 > at + 4 + len) return {};
      return {value, 8};
    }
    at += 4 + size_t{len};
  }
  return {};
}

// How appending continues an archive that was read: new entries start where
// the old central directory began, or past the end of any old entry's data
// that reaches further (a damaged archive whose entries overlap the
// directory), so no old entry loses bytes. All positions are file positions.
struct AppendPlan {
  uint64_t start = 0;
  bool moveOffsets = false;  // old records' offsets get the shift added
};

int32_t planAppend(ArchiveState& st, AppendPlan& plan) {
  plan.start = st.centralDirOffset + st.shift;
  plan.moveOffsets = st.shift != 0;
  for (uint32_t i = 0; i < st.entryCount; ++i) {
    const uint8_t* record = st.centralDir.data() + st.centralDirOffsets[i];
    CentralEntry e;
    if (!parseCentral(record, st.centralDir.size() - st.centralDirOffsets[i], e))
      return kInvalidHeader;
    const uint64_t local = e.localHeaderOffset + st.shift;  // inside the file: checked on open
    uint64_t end = local + kLocalHeaderSize + e.compressedSize;
    // Most entries end far before the directory; only the others need their header read.
    if (end + 2 * 0xFFFFull > plan.start) {
      uint8_t header[kLocalHeaderSize];
      if (int32_t rc = st.file.readAt(local, header, sizeof header)) return rc;
      if (load32(header) == kLocalSig) end += load16(header + 26) + uint64_t{load16(header + 28)};
    }
    plan.start = std::max(plan.start, end);
    if (plan.moveOffsets) {
      OffsetField f = offsetFieldOf(record, e);
      if (f.width == 0 || (f.width == 4 && local >= kMax32)) return kFileTooLarge;
    }
  }
  return 0;
}

size_t lastRecordEnd(const ArchiveState& st) {
  if (st.entryCount == 0) return 0;
  const size_t at = st.centralDirOffsets[st.entryCount - 1];
  const uint8_t* r = st.centralDir.data() + at;
  return at + kCentralHeaderSize + load16(r + 28) + size_t{load16(r + 30)} + load16(r + 32);
}

// Stores each old record's offset with the shift added, so that the archive
// written from here has its offsets where its bytes really are: a shifted
// archive read back relies on finding its records by their stored offsets,
// and bytes left from before could otherwise be taken for them.
void moveOffsets(ArchiveState& st) {
  for (uint32_t i = 0; i < st.entryCount; ++i) {
    uint8_t* record = st.centralDir.data() + st.centralDirOffsets[i];
    CentralEntry e;
    if (!parseCentral(record, st.centralDir.size() - st.centralDirOffsets[i], e)) continue;
    OffsetField f = offsetFieldOf(record, e);
    LeWriter w(record + f.at, static_cast<size_t>(f.width));
    if (f.width == 4) w.put32(static_cast<uint32_t>(e.localHeaderOffset + st.shift));
    else w.put64(e.localHeaderOffset + st.shift);
  }
  st.shift = 0;
}

// Room for the window twice over (as it is, as it becomes), made before the
// reader gives way so that memory running out leaves it reading; also room
// for a copy of the old directory taking the window's place (rollBack). The
// window is bounded by the directory (BeginFromReader). May throw bad_alloc.
void makeAppendRoom(ArchiveState& st) {
  const uint64_t from = std::min(st.centralDirOffset + st.shift, st.fileSize);
  const uint64_t room = std::max(st.fileSize - from, uint64_t{st.centralDir.size()} + kEndRecordsMax);
  if (room > st.append.old.max_size()) throw std::bad_alloc();  // reserve would throw length_error
  st.append.old.reserve(static_cast<size_t>(room));
  st.append.fresh.reserve(static_cast<size_t>(room));
}

// Keeps the file's bytes from `from` (a file position at or after the old
// central directory's start) to its end, which is all that appending from
// there can change, in the room made for them.
int32_t keepWindow(ArchiveState& st, uint64_t from) {
  ArchiveState::AppendGuard& g = st.append;
  g.length = st.fileSize;
  g.start = g.at = std::min(from, g.length);
  const auto n = static_cast<size_t>(g.length - g.at);  // no larger than the room: no allocation
  g.old.resize(n);
  g.fresh.resize(n);
  if (int32_t rc = st.file.readAt(g.at, g.old.data(), n)) return rc;
  std::copy(g.old.begin(), g.old.end(), g.fresh.begin());
  return 0;
}

// The end records of a directory of `count` records and `size` bytes at
// `offset`, placed at `at`: in ZIP64 form the zip64 end record and its
// locator, then the end record. The bytes written into `out`, which holds
// the largest form.
size_t endRecords(uint8_t (&out)[kEndRecordsMax], uint64_t count, uint64_t size, uint64_t offset,
                  uint64_t at, bool zip64) {
  LeWriter w(out, sizeof out);
  if (zip64) {
    w.put32(kZip64EndSig);
    w.put64(kZip64EndSize - 12);
    w.put16(0x031E);
    w.put16(0x002D);
    w.put32(0);
    w.put32(0);
    w.put64(count);
    w.put64(count);
    w.put64(size);
    w.put64(offset);
    w.put32(kZip64LocatorSig);
    w.put32(0);
    w.put64(at);
    w.put32(1);
  }
  w.put32(kEndSig);
  w.put16(0);
  w.put16(0);
  w.put16(static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
  w.put16(static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
  w.put32(static_cast<uint32_t>(std::min<uint64_t>(size, kMax32)));
  w.put32(static_cast<uint32_t>(std::min<uint64_t>(offset, kMax32)));
  w.put16(0);
  return w.size();
}

// The end records of the copy of the old directory placed at `at`; in ZIP64
// form also for a plain archive whose end record cannot state that offset.
size_t copyRecords(const ArchiveState& st, uint64_t at, uint8_t (&out)[kEndRecordsMax]) {
  const ArchiveState::AppendGuard& g = st.append;
  return endRecords(out, g.entryCount, g.centralDirSize, at, at + g.centralDirSize, st.zip64 || at >= kMax32);
}

// Where a failed finalisation of an append got to, for rollBack.
struct Reached {
  bool windowWritten = false;  // the window may hold bytes of the new archive
  uint64_t copyAt = 0;         // the copy of the old directory lies here,
  size_t copySize = 0;         // when this is not 0
};

// After a failed finalisation of an append the file goes back to what it was
// before, byte for byte: cut to its old length, the window's old bytes
// written back first if the new ones had replaced them. The handle then
// holds the old entries alone and stays writing. On a full copy-on-write
// volume bytes that replace others need room too, and putting them back can
// fail; the copy of the old directory then stays at the file's end, where
// readers find the old entries, and becomes the window later writes leave
// alone.
void rollBack(ArchiveState& st, const Reached& r) {
  ArchiveState::AppendGuard& g = st.append;
  auto putBack = [&] {
    return (!r.windowWritten || st.file.writeAt(g.at, g.old.data(), g.old.size())) &&
           st.file.truncate(g.length);
  };
  bool back = putBack();
  // The new bytes past the old end, before the copy, are given up first;
  // their room then serves the old bytes.
  if (!back && r.copySize > 0 && r.copyAt > g.length && st.file.discard(g.length, r.copyAt - g.length))
    back = putBack();
  if (back) {
    st.fileSize = g.length;
  } else if (r.copySize > 0) {
    uint8_t records[kEndRecordsMax];
    const size_t recordsSize = copyRecords(st, r.copyAt, records);
    g.at = r.copyAt;
    g.length = r.copyAt + r.copySize;
    g.old.resize(r.copySize);  // within the room made for it
    g.fresh.resize(r.copySize);
    std::copy_n(st.centralDir.data(), g.centralDirSize, g.old.data());
    std::copy_n(records, recordsSize, g.old.data() + g.centralDirSize);
    std::copy(g.old.begin(), g.old.end(), g.fresh.begin());
    st.fileSize = g.length;
  }
  st.centralDir.resize(g.centralDirSize);
  st.centralDirOffsets.resize(g.entryCount);
  st.entryCount = g.entryCount;
  st.archiveSize = g.start;
}

// The new archive is on the disk but for its window, whose old bytes are the
// only directory of the old entries there. Before they are overwritten, a
// copy of the old directory and its end records goes after everything else,
// so that the archive opens through it at every moment (with the old
// entries) until the window holds the new bytes and the copy is cut off. A
// failure at any step is rolled back (rollBack).
int32_t completeAppend(ArchiveState& st, uint64_t end) {
  ArchiveState::AppendGuard& g = st.append;
  // An append that changed nothing (no entry added to an archive as this
  // engine writes them) has nothing to write, even on a full disk.
  if (end == g.length && st.fileSize == g.length && g.fresh == g.old)
    return st.file.flush() ? 0 : kCloseFailed;
  Reached r;
  r.copyAt = std::max(g.length, st.fileSize);  // nothing lies past the copy
  uint8_t records[kEndRecordsMax];
  const size_t recordsSize = copyRecords(st, r.copyAt, records);
  if (!st.file.writeAt(r.copyAt, st.centralDir.data(), g.centralDirSize) ||
      !st.file.writeAt(r.copyAt + g.centralDirSize, records, recordsSize)) {
    rollBack(st, r);
    return kWriteFailed;
  }
  r.copySize = g.centralDirSize + recordsSize;
  r.windowWritten = true;
  const uint64_t windowEnd = std::min(g.length, end);
  const size_t n = windowEnd > g.at ? static_cast<size_t>(windowEnd - g.at) : 0;
  if (!st.file.writeAt(g.at, g.fresh.data(), n) || !st.file.truncate(end)) {
    rollBack(st, r);
    return kWriteFailed;
  }
  st.fileSize = end;
  r.copySize = 0;  // cut off
  if (!st.file.flush()) {
    rollBack(st, r);
    return kCloseFailed;
  }
  return 0;
}

// Writes the central directory and the end records after the entries;
// `end` becomes the archive's end and `cdOffset` where its directory lies.
int32_t writeDirectory(ArchiveState& st, uint64_t& end, uint64_t& cdOffset) {
  uint64_t cdSize = st.centralDir.size();
  if (st.zip64) {
    if (cdSize >= kMax32) return kTooManyFiles;
  } else if (st.entryCount > 0xFFFF || st.archiveSize + cdSize + kEndSize > kMax32) {
    return kTooManyFiles;
  }
  end = st.archiveSize;
  cdOffset = 0;
  if (st.entryCount > 0) {
    cdOffset = end;
    if (!put(st, end, st.centralDir.data(), st.centralDir.size())) return kWriteFailed;
    end += cdSize;
  }
  uint8_t records[kEndRecordsMax];
  const size_t recordsSize = endRecords(records, st.entryCount, cdSize, cdOffset, end, st.zip64);
  if (!put(st, end, records, recordsSize)) return kWriteFailed;
  end += recordsSize;
  return 0;
}

// Bytes of a dropped entry past the end record would hide it from readers
// that search only the last 64 KiB, so the file ends with the end record.
int32_t endFile(ArchiveState& st, uint64_t end) {
  if (st.fileSize > end + st.shift) {
    if (!st.file.truncate(end + st.shift)) return kWriteFailed;
    st.fileSize = end + st.shift;
  }
  return st.file.flush() ? 0 : kCloseFailed;
}

}  // namespace

bool BeginArchiveFile(ArchiveHandle& h, std::u16string_view path, bool zip64) noexcept try {
  if (h.state) return fail(h, kInvalidParameter);
  std::unique_ptr<ArchiveState> st(new (std::nothrow) ArchiveState);
  if (!st) return fail(h, kAllocFailed);
  st->zip64 = zip64;
  st->mode = OpenMode::Writing;
  NativePath p;
  // On failure the fresh state is released (as EndArchive would) and the handle stays empty.
  if (!toNativePath(path, p) || !st->file.open(p.c_str(), FileMode::Create))
    return fail(h, kOpenFailed);
  h.state = st.release();
  return true;
} catch (const std::bad_alloc&) {
  return fail(h, kAllocFailed);
}

bool BeginFromReader(ArchiveHandle& h, std::u16string_view path, bool zip64) noexcept try {
  if (!h.state || h.state->mode != OpenMode::Reading) return fail(h, kInvalidParameter);
  ArchiveState& st = *h.state;
  if (zip64 && !st.zip64) return fail(h, kInvalidParameter);
  if (st.zip64) {
    if (st.entryCount == kMax32) return fail(h, kTooManyFiles);
  } else {
    // A directory may hold more records than its plain end record can count
    // (a writer wrapped the count): all of them stay, so no more fit.
    if (st.entryCount >= 0xFFFF) return fail(h, kTooManyFiles);
    if (st.fileSize + 76 > kMax32) return fail(h, kFileTooLarge);
  }
  const uint64_t dirEnd = st.centralDirOffset + st.shift + st.centralDir.size();
  if (st.fileSize > dirEnd && st.fileSize - dirEnd > kTailRoom) return fail(h, kUnsupportedFeature);
  // The file written to must be the one that was read: a save that put
  // another file at the path meanwhile would otherwise get the old directory
  // written into its middle.
  FileIdentity read;
  if (!st.file.identify(read)) return fail(h, kStatFailed);
  // The reader's stream gives way to one that can write; if that fails, or
  // the old entries cannot be placed or what appending overwrites cannot be
  // read again, the reading state is gone too and the handle is empty. The
  // path is converted, and the room to keep those bytes made, first: when
  // memory runs out there (16), the reader goes on as it was.
  NativePath p;
  const bool named = toNativePath(path, p);
  makeAppendRoom(st);
  st.file.close();
  int32_t rc = kOpenFailed;
  AppendPlan plan;
  if (named && st.file.open(p.c_str(), FileMode::ReadWrite)) {
    FileIdentity opened;
    if (!st.file.identify(opened)) rc = kStatFailed;
    else if (!(opened == read)) rc = kFileReplaced;
    else rc = planAppend(st, plan);
    if (rc == 0) rc = keepWindow(st, plan.start);
  }
  if (rc != 0) {
    delete h.state;
    h.state = nullptr;
    return fail(h, rc);
  }
  if (plan.moveOffsets) moveOffsets(st);
  // Bytes the end record counted into the directory after its last record
  // would otherwise be written out in front of the new records.
  st.centralDir.resize(lastRecordEnd(st));
  st.append.entryCount = st.entryCount;
  st.append.centralDirSize = st.centralDir.size();
  st.append.active = true;
  st.archiveSize = plan.start;
  st.centralDirOffset = 0;
  st.mode = OpenMode::Writing;
  return true;
} catch (const std::bad_alloc&) {
  return fail(h, kAllocFailed);
}

bool AddEmptyEntry(ArchiveHandle& h, const char* name, size_t nameSize, const void* comment,
                   uint16_t commentSize) noexcept {
  if (!checkC1(h, name, nameSize, comment, commentSize)) return fail(h, kInvalidParameter);
  ArchiveState& st = *h.state;
  if (!checkC2(st)) return fail(h, kTooManyFiles);
  if (nameHasBadChar(name, nameSize)) return fail(h, kInvalidFilename);
  NewEntry e{name, static_cast<uint16_t>(nameSize), comment, commentSize};
  timeToDos(fileOps().now(), e.dosTime, e.dosDate);
  if (nameSize > 0xFFFF) return fail(h, kInvalidFilename);
  if (!checkC5(st, nameSize, commentSize)) return fail(h, kCentralDirTooLarge);
  if (!checkC6(st, nameSize, commentSize)) return fail(h, kArchiveTooLarge);
  e.externalAttributes = name[nameSize - 1] == '/' ? 0x10 : 0;
  if (!reserveCentral(st, kCentralHeaderSize + nameSize + commentSize + (st.zip64 ? 28 : 0)))
    return fail(h, kAllocFailed);
  if (!placeholder(h, e)) return false;
  if (!st.zip64 && e.writePos > kMax32) return fail(h, kArchiveTooLarge);
  if (!finalLocalHeader(h, e)) return false;
  return record(h, e);
}

bool AddFileFromPath(ArchiveHandle& h, const char* name, size_t nameSize,
                     std::u16string_view source, const void* comment, uint16_t commentSize,
                     int32_t levelWord, Progress progress) noexcept try {
  NativePath path;
  FileInfo info{};
  if (!toNativePath(source, path) || !fileOps().stat(path.c_str(), &info))
    return fail(h, kStatFailed);
  detail::File src;
  if (!src.open(path.c_str(), FileMode::Read)) return fail(h, kOpenFailed);
  int64_t signedSize = src.size();
  if (signedSize < 0) return fail(h, kSeekFailed);
  auto size = static_cast<uint64_t>(signedSize);

  int32_t word = levelWord < 0 ? 6 : levelWord;
  int level = word & 0xF;
  if (!checkC1(h, name, nameSize, comment, commentSize) || level > 10)
    return fail(h, kInvalidParameter);
  ArchiveState& st = *h.state;
  if (!st.zip64 && size >= 0x100000000ull) return fail(h, kArchiveTooLarge);
  if (word & 0x400) return fail(h, kInvalidParameter);
  if (nameHasBadChar(name, nameSize)) return fail(h, kInvalidFilename);
  if (!checkC2(st)) return fail(h, kTooManyFiles);
  if (nameSize > 0xFFFF) return fail(h, kInvalidFilename);
  if (!checkC5(st, nameSize, commentSize)) return fail(h, kCentralDirTooLarge);
  if (!checkC6(st, nameSize, commentSize)) return fail(h, kArchiveTooLarge);

  NewEntry e{name, static_cast<uint16_t>(nameSize), comment, commentSize};
  timeToDos(info.modifyTime, e.dosTime, e.dosDate);
  if (size <= 3) level = 0;
  if (!placeholder(h, e)) return false;
  e.uncompressedSize = size;

  if (size > 0) {
    uint8_t* buffer = scratchOf(st);
    if (buffer == nullptr) return fail(h, kAllocFailed);
    uint8_t* out = buffer + kChunk;
    z_stream* z = nullptr;
    if (level > 0) {
      if (int32_t rc = deflaterFor(st, level, z)) return fail(h, rc);
    }
    uint64_t remaining = size;
    uint64_t readPos = 0;
    uint32_t crc = 0;
    for (;;) {
      auto n = static_cast<size_t>(std::min<uint64_t>(remaining, kChunk));
      if (src.readAt(readPos, buffer, n) != 0) return fail(h, kReadFailed);
      readPos += n;
      crc = crc32Update(crc, buffer, n);
      remaining -= n;
      bool finished = false, coderFailed = false;
      if (level == 0) {
        if (!put(st, e.writePos, buffer, n)) return fail(h, kReadFailed);
        e.writePos += n;
        e.compressedSize += n;
        finished = remaining == 0;
      } else {
        int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
        z->next_in = buffer;
        z->avail_in = static_cast<uInt>(n);
        for (;;) {
          z->next_out = out;
          z->avail_out = kOutChunk;
          int rc = deflate(z, flush);
          size_t made = kOutChunk - z->avail_out;
          if (made > 0) {
            if (!put(st, e.writePos, out, made)) {
              coderFailed = true;
              break;
            }
            e.writePos += made;
            e.compressedSize += made;
          }
          if (rc == Z_STREAM_END) {
            finished = true;
            break;
          }
          if (rc != Z_OK && rc != Z_BUF_ERROR) {
            coderFailed = true;
            break;
          }
          // More output is pending only while the output buffer came back full.
          if (z->avail_out != 0 && (flush == Z_NO_FLUSH || rc == Z_BUF_ERROR)) {
            if (flush == Z_FINISH) coderFailed = true;
            break;
          }
        }
      }
      if (progress.call != nullptr) {
        bool cancel = false;
        progress.call(progress.context, readPos, size, &cancel);
        if (cancel) return false;  // nothing recorded, errorCode untouched
      }
      if (finished) break;
      if (coderFailed) return fail(h, kCompressionFailed);
    }
    e.crc = crc;
    e.method = level == 0 ? 0 : 8;
  }

  if (!st.zip64 && (e.compressedSize > kMax32 || e.writePos > kMax32))
    return fail(h, kArchiveTooLarge);
  if (!finalLocalHeader(h, e)) return false;
  return record(h, e);
} catch (const std::bad_alloc&) {  // the source's path, converted before anything is written
  return fail(h, kAllocFailed);
}

bool FinalizeArchive(ArchiveHandle& h) noexcept {
  if (!writing(h)) return fail(h, kInvalidParameter);
  ArchiveState& st = *h.state;
  uint64_t end = 0, cdOffset = 0;
  int32_t rc = writeDirectory(st, end, cdOffset);
  if (st.append.active) {
    if (rc != 0) rollBack(st, {});
    else rc = completeAppend(st, end);
  } else if (rc == 0) {
    rc = endFile(st, end);
  }
  if (rc != 0) return fail(h, rc);
  st.append = {};
  st.centralDirOffset = cdOffset;
  st.archiveSize = end;
  st.mode = OpenMode::Finalised;
  return true;
}

bool EndArchive(ArchiveHandle& h) noexcept {
  if (!h.state || (h.state->mode != OpenMode::Writing && h.state->mode != OpenMode::Finalised))
    return fail(h, kInvalidParameter);
  ArchiveState& st = *h.state;
  // An append given up without finalising: until then nothing of the old
  // archive was overwritten, and cutting what was added restores it.
  if (st.append.active) st.file.truncate(st.append.length);
  bool closed = st.file.close();
  delete h.state;
  h.state = nullptr;
  return closed || fail(h, kCloseFailed);
}

}  // namespace ks::zip
