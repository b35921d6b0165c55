#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codec.h"
#include "le.h"
#include "state.h"

namespace ks::zip {

using namespace detail;

namespace {

constexpr size_t kEndSearch = 65535 + kEndSize;

template <class T>
std::unique_ptr<T[]> allocate(size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

// The state's inflater, made on first use and reset for each entry.
Inflater* inflaterOf(ArchiveState& st) {
  if (st.inflater == nullptr) st.inflater = inflaterCreate();
  else inflaterReset(st.inflater);
  return st.inflater;
}

// Finds the end record in the last bytes of the file. 0, or the failure code.
int32_t findEnd(File& file, uint64_t size, uint64_t& endPos, uint8_t (&end)[kEndSize]) {
  size_t n = static_cast<size_t>(std::min<uint64_t>(size, kEndSearch));
  auto tail = allocate<uint8_t>(n);
  if (!tail) return kAllocFailed;
  if (int32_t rc = file.readAt(size - n, tail.get(), n)) return rc;
  bool sawSignature = false;
  for (size_t p = n - kEndSize + 1; p-- > 0;) {
    if (load32(tail.get() + p) != kEndSig) continue;
    sawSignature = true;
    // Trailing bytes after the record are allowed; a comment running past the file is not.
    if (p + kEndSize + load16(tail.get() + p + 20) > n) continue;
    endPos = size - n + p;
    std::copy_n(tail.get() + p, kEndSize, end);
    return 0;
  }
  return sawSignature ? kNotAnArchive : kEndRecordNotFound;
}

struct Directory {
  uint64_t disk, cdDisk, onDisk, total, cdSize, cdOffset;
  uint64_t dirEnd;  // file position where the central directory must end
  bool zip64;
};

// True when a field of the plain end record says that the zip64 end record
// holds the real value.
bool saturated(const Directory& d) {
  return d.disk == 0xFFFF || d.cdDisk == 0xFFFF || d.onDisk == 0xFFFF || d.total == 0xFFFF ||
         d.cdSize == kMax32 || d.cdOffset == kMax32;
}

int32_t readZip64End(File& file, uint64_t endPos, Directory& d) {
  if (endPos < kZip64LocatorSize) return 0;
  uint8_t loc[kZip64LocatorSize];
  if (int32_t rc = file.readAt(endPos - kZip64LocatorSize, loc, sizeof loc)) return rc;
  if (load32(loc) != kZip64LocatorSig) return 0;
  uint32_t recordDisk = load32(loc + 4);
  uint64_t stated = load64(loc + 8);
  uint32_t disks = load32(loc + 16);
  const bool multiDisk = recordDisk != 0 || disks > 1;
  uint64_t locPos = endPos - kZip64LocatorSize;
  // The record lies where the locator says, or (data prepended) right before it.
  uint8_t rec[kZip64EndSize];
  uint64_t recPos = 0;
  bool found = false;
  const uint64_t none = ~uint64_t{0};
  const uint64_t candidates[2] = {stated, locPos >= kZip64EndSize ? locPos - kZip64EndSize : none};
  for (uint64_t candidate : candidates) {
    if (candidate == none || candidate > locPos || locPos - candidate < kZip64EndSize) continue;
    if (file.readAt(candidate, rec, sizeof rec) != 0) continue;
    if (load32(rec) == kZip64EndSig) {
      recPos = candidate;
      found = true;
      break;
    }
  }
  // Bytes that only look like a locator (the end of the last central
  // record's name, say) lead nowhere: the plain end record stands when none
  // of its fields needs the zip64 one, as other readers take it.
  if (!found && !saturated(d)) return 0;
  if (multiDisk) return kMultiDisk;
  if (!found || load64(rec + 4) < kZip64EndSize - 12) return kInvalidHeader;
  d.disk = load32(rec + 16);
  d.cdDisk = load32(rec + 20);
  d.onDisk = load64(rec + 24);
  d.total = load64(rec + 32);
  d.cdSize = load64(rec + 40);
  d.cdOffset = load64(rec + 48);
  d.dirEnd = recPos;
  d.zip64 = true;
  return 0;
}

int32_t openArchive(ArchiveState& st, std::u16string_view path) {
  NativePath p;
  if (!toNativePath(path, p)) return kOpenFailed;
  if (!st.file.open(p.c_str(), FileMode::Read)) return kOpenFailed;
  int64_t signedSize = st.file.size();
  if (signedSize < 0) return kSeekFailed;
  uint64_t size = static_cast<uint64_t>(signedSize);
  if (size < kEndSize) return kNotAnArchive;

  uint64_t endPos = 0;
  uint8_t end[kEndSize];
  if (int32_t rc = findEnd(st.file, size, endPos, end)) return rc;
  Directory d{load16(end + 4), load16(end + 6), load16(end + 8), load16(end + 10),
              load32(end + 12), load32(end + 16), endPos, false};
  if (int32_t rc = readZip64End(st.file, endPos, d)) return rc;

  if ((d.disk | d.cdDisk) != 0 && !(d.disk == 1 && d.cdDisk == 1)) return kMultiDisk;
  if (d.onDisk != d.total) return kMultiDisk;
  // Counts and sizes must fit what is there before anything is allocated for them.
  if (d.cdSize > d.dirEnd || d.total > d.cdSize / kCentralHeaderSize) return kInvalidHeader;
  if (d.total > kMax32) return kTooManyFiles;
  if (d.cdSize >= kMax32) return kCentralDirTooLarge;

  // Where the directory really lies: right before the end records, or where
  // stated. The difference is the length of data prepended to the archive.
  uint64_t cdStart = d.dirEnd - d.cdSize;
  if (d.cdOffset > cdStart) return kInvalidHeader;
  uint64_t shift = 0;
  if (d.cdOffset != cdStart && d.cdSize > 0) {
    uint8_t sig[4];
    bool atStated = st.file.readAt(d.cdOffset, sig, 4) == 0 && load32(sig) == kCentralSig;
    if (!atStated) {
      if (int32_t rc = st.file.readAt(cdStart, sig, 4)) return rc;
      if (load32(sig) != kCentralSig && d.total > 0) return kInvalidHeader;
      shift = cdStart - d.cdOffset;
    } else {
      cdStart = d.cdOffset;
    }
  } else {
    shift = cdStart - d.cdOffset;
  }

  auto cdSize = static_cast<size_t>(d.cdSize);
  // A 32-bit process holds no block of 2 GiB or more (resize would throw
  // length_error, not bad_alloc).
  if (cdSize > st.centralDir.max_size()) return kAllocFailed;
  try {
    st.centralDir.resize(cdSize);
    st.centralDirOffsets.reserve(static_cast<size_t>(d.total));
  } catch (const std::bad_alloc&) {
    return kAllocFailed;
  }
  if (int32_t rc = st.file.readAt(cdStart, st.centralDir.data(), cdSize)) return rc;

  // Every record the directory's size holds is an entry, also past the count
  // of the end record, which writers without ZIP64 wrap at 65536 (and which
  // other readers do not rely on either). The counted records must all be
  // sound; after them, what is not a sound record ends the directory.
  size_t at = 0;
  uint32_t count = 0;
  for (;; ++count) {
    const bool counted = count < d.total;
    CentralEntry e;
    bool sound = cdSize - at >= kCentralHeaderSize &&
                 parseCentral(st.centralDir.data() + at, cdSize - at, e);
    // The entry's local header and data must lie inside the file.
    const uint64_t local = sound ? e.localHeaderOffset : 0;
    sound = sound && local <= size && shift <= size - local &&
            size - local - shift >= kLocalHeaderSize &&
            e.compressedSize <= size - local - shift - kLocalHeaderSize;
    if (!sound) {
      if (counted) return kInvalidHeader;
      break;
    }
    if (e.flags & 0x2000) return kUnsupportedEncryption;
    if (e.hadZip64Extra) d.zip64 = true;
    st.centralDirOffsets.push_back(static_cast<uint32_t>(at));
    at += kCentralHeaderSize + e.nameSize + e.extraSize + e.commentSize;
  }
  st.archiveSize = size;
  st.fileSize = size;
  st.centralDirOffset = d.cdOffset;
  st.shift = shift;
  st.entryCount = count;
  st.zip64 = d.zip64;
  st.mode = OpenMode::Reading;
  return 0;
}

bool reading(const ArchiveHandle& h) { return h.state && h.state->mode == OpenMode::Reading; }

bool centralAt(const ArchiveState& st, uint32_t index, CentralEntry& e) {
  if (index >= st.entryCount) return false;
  size_t at = st.centralDirOffsets[index];
  return parseCentral(st.centralDir.data() + at, st.centralDir.size() - at, e);
}

bool isDirectory(const CentralEntry& e) {
  return (e.nameSize > 0 && e.name[e.nameSize - 1] == '/') || (e.externalAttributes & 0x10) != 0;
}

// Checks the local header and gives the file position of the entry's data.
int32_t locateData(ArchiveState& st, uint32_t index, const CentralEntry& e, uint64_t& dataPos) {
  uint64_t start = 0;
  if (st.dataStart.size() == st.entryCount) {
    // Read by the overlap check, which comes first.
    start = st.dataStart[index];
    if (start == 0) return kInvalidHeader;
  } else {
    uint8_t local[kLocalHeaderSize];
    uint64_t pos = e.localHeaderOffset + st.shift;
    if (int32_t rc = st.file.readAt(pos, local, sizeof local)) return rc;
    if (load32(local) != kLocalSig) return kInvalidHeader;
    start = pos + kLocalHeaderSize + load16(local + 26) + load16(local + 28);
  }
  if (start > st.fileSize || e.compressedSize > st.fileSize - start) return kInvalidHeader;
  dataPos = start;
  return 0;
}

// Marks every entry whose span (local header, name, extra field and data)
// shares bytes with another entry's span. Such entries would let a small
// archive extract the same bytes many times over, so their data is refused;
// with them gone, every byte of the file feeds at most one extraction. One
// header read per entry and a sort: O(n log n).
int32_t findOverlaps(ArchiveState& st) {
  struct Span {
    uint64_t start, end;
    uint32_t index;
  };
  std::vector<Span> spans;
  try {
    spans.reserve(st.entryCount);
    st.overlapping.assign(st.entryCount, 0);
    st.dataStart.assign(st.entryCount, 0);
  } catch (const std::bad_alloc&) {
    return kAllocFailed;
  }
  for (uint32_t i = 0; i < st.entryCount; ++i) {
    CentralEntry e;
    if (!centralAt(st, i, e)) return kInvalidHeader;
    const uint64_t start = e.localHeaderOffset + st.shift;  // inside the file: checked on open
    uint64_t end = start + kLocalHeaderSize + e.compressedSize;
    // A header without its signature fails that entry's own extraction; its
    // least span still counts.
    uint8_t local[kLocalHeaderSize];
    if (int32_t rc = st.file.readAt(start, local, sizeof local)) return rc;
    if (load32(local) == kLocalSig) {
      const uint64_t names = load16(local + 26) + uint64_t{load16(local + 28)};
      end += names;
      st.dataStart[i] = start + kLocalHeaderSize + names;
    }
    spans.push_back({start, end, i});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  // A span that meets any earlier one meets the one reaching furthest; every
  // span meeting another is found so, as the later of the two or as that one.
  uint64_t reach = 0;
  uint32_t reacher = 0;
  for (size_t k = 0; k < spans.size(); ++k) {
    const Span& s = spans[k];
    if (k > 0 && s.start < reach) {
      st.overlapping[s.index] = 1;
      st.overlapping[reacher] = 1;
    }
    if (k == 0 || s.end > reach) {
      reach = s.end;
      reacher = s.index;
    }
  }
  return 0;
}

// 0 when entry `index`'s data may be extracted; 9 when it overlaps another's.
int32_t overlapCheck(ArchiveState& st, uint32_t index) {
  if (st.overlapping.size() != st.entryCount) {
    if (int32_t rc = findOverlaps(st)) {
      st.overlapping.clear();  // tried again by the next extraction
      st.dataStart.clear();
      return rc;
    }
  }
  return st.overlapping[index] ? kInvalidHeader : 0;
}

// Feeds the compressed bytes of one entry through reads of kReadStep bytes.
class Source {
 public:
  Source(File& file, uint64_t pos, uint64_t size, uint8_t* buffer)
      : file_(file), pos_(pos), left_(size), buffer_(buffer) {}
  // Refills when empty; false on a failed read.
  bool fill(const uint8_t*& in, size_t& inSize) {
    if (inSize > 0 || left_ == 0) return true;
    size_t n = static_cast<size_t>(std::min<uint64_t>(left_, kReadStep));
    if (file_.readAt(pos_, buffer_, n) != 0) return false;
    pos_ += n;
    left_ -= n;
    in = buffer_;
    inSize = n;
    return true;
  }
  bool exhausted(size_t inSize) const { return inSize == 0 && left_ == 0; }

 private:
  File& file_;
  uint64_t pos_, left_;
  uint8_t* buffer_;
};

}  // namespace

bool ReaderOpenFile(ArchiveHandle& h, std::u16string_view path) noexcept try {
  h.errorCode = 0;
  if (h.state) return fail(h, kInvalidParameter);
  std::unique_ptr<ArchiveState> st(new (std::nothrow) ArchiveState);
  if (!st) return fail(h, kAllocFailed);
  if (int32_t rc = openArchive(*st, path)) return fail(h, rc);
  h.state = st.release();
  return true;
} catch (const std::bad_alloc&) {
  return fail(h, kAllocFailed);
}

bool ReaderEnd(ArchiveHandle& h) noexcept {
  if (!reading(h)) return fail(h, kInvalidParameter);
  delete h.state;
  h.state = nullptr;
  return true;
}

bool ExtractToMemory(ArchiveHandle& h, uint32_t index, void* buffer, size_t size) noexcept {
  if (!reading(h)) return fail(h, kInvalidParameter);
  ArchiveState& st = *h.state;
  CentralEntry e;
  if (!centralAt(st, index, e)) return fail(h, kInvalidParameter);
  if (isDirectory(e)) return true;
  if (e.flags & 0x61) return fail(h, kUnsupportedEncryption);
  if (e.method != 0 && e.method != 8) return fail(h, kUnsupportedMethod);
  if (e.uncompressedSize >= 0x100000000ull || e.uncompressedSize > size)
    return fail(h, kBufferTooSmall);
  if (e.compressedSize == 0) return e.uncompressedSize == 0 || fail(h, kSizeMismatch);
  if (int32_t rc = overlapCheck(st, index)) return fail(h, rc);
  uint64_t dataPos = 0;
  if (int32_t rc = locateData(st, index, e, dataPos)) return fail(h, rc);
  auto* out = static_cast<uint8_t*>(buffer);
  auto want = static_cast<size_t>(e.uncompressedSize);

  if (e.method == 0) {
    if (e.compressedSize != e.uncompressedSize)
      return fail(h, e.compressedSize > e.uncompressedSize ? kDecompressionFailed : kSizeMismatch);
    if (int32_t rc = st.file.readAt(dataPos, out, want)) return fail(h, rc == kSeekFailed ? rc : kReadFailed);
  } else {
    Inflater* inf = inflaterOf(st);
    uint8_t* inBuffer = scratchOf(st);
    if (!inf || !inBuffer) return fail(h, kAllocFailed);
    Source src(st.file, dataPos, e.compressedSize, inBuffer);
    const uint8_t* in = nullptr;
    size_t inSize = 0;
    uint8_t* next = out;
    size_t outLeft = want;
    uint32_t crc = 0;
    for (;;) {
      if (!src.fill(in, inSize)) return fail(h, kDecompressionFailed);
      uint8_t spare;
      uint8_t* sparePtr = &spare;
      size_t spareLeft = 1;
      // With the buffer full, one more byte of output means the entry is longer than stated.
      bool full = outLeft == 0;
      size_t inBefore = inSize, outBefore = full ? 1 : outLeft;
      uint8_t* made = next;
      InflateStatus s = full ? inflaterRun(inf, in, inSize, sparePtr, spareLeft)
                             : inflaterRun(inf, in, inSize, next, outLeft);
      if (full && spareLeft == 0) return fail(h, kDecompressionFailed);
      crc = crc32Update(crc, made, static_cast<size_t>(next - made));  // while the bytes are in cache
      if (s == InflateStatus::End) break;
      if (s == InflateStatus::Error) return fail(h, kDecompressionFailed);
      bool moved = inSize != inBefore || (full ? spareLeft : outLeft) != outBefore;
      if (!moved && (src.exhausted(inSize) || inSize > 0)) return fail(h, kDecompressionFailed);
    }
    if (outLeft != 0) return fail(h, kSizeMismatch);
    if (crc != e.crc32) return fail(h, kCrcMismatch);
    return true;
  }
  if (crc32Update(0, out, want) != e.crc32) return fail(h, kCrcMismatch);
  return true;
}

namespace {

// A name that stays inside the folder it is looked up in: one component, not
// "..", which openat would take to the parent and out of the destination.
bool plainComponent(std::string_view name) {
  return name != ".." && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Where an extracted file goes: a path, or a name inside an open folder.
struct Target {
  std::u16string_view path;
  FileMode mode = FileMode::Create;
  DirId dir = nullptr;
  std::string_view name;
};

// Converting the target's name or path allocates; memory running out there
// gives 16 like every other allocation, before anything is created.
bool extractToFile(ArchiveHandle& h, uint32_t index, const Target& to) noexcept try {
  if (!reading(h)) return fail(h, kInvalidParameter);
  ArchiveState& st = *h.state;
  CentralEntry e;
  if (!centralAt(st, index, e)) return fail(h, kInvalidParameter);
  bool supported = (e.method == 0 || e.method == 8) && (e.flags & 0x61) == 0;
  if (isDirectory(e) || !supported) return fail(h, kUnsupportedFeature);
  // Refused before anything is created.
  if (e.compressedSize > 0) {
    if (int32_t rc = overlapCheck(st, index)) return fail(h, rc);
  }
  NativePath target;
  File out;
  if (to.dir != nullptr) {
    if (to.name.empty()) return fail(h, kInvalidParameter);
    if (!plainComponent(to.name) || !nameToNative(to.name, target)) return fail(h, kInvalidFilename);
    AtFault fault = AtFault::None;
    if (!out.createNewAt(to.dir, target.c_str(), fault))
      return fail(h, fault == AtFault::Link ? kInvalidFilename : kOpenFailed);
  } else {
    if (!toNativePath(to.path, target)) return fail(h, kOpenFailed);
    if (!out.open(target.c_str(), to.mode)) return fail(h, kOpenFailed);
  }

  int32_t rc = 0;
  if (e.compressedSize == 0) {
    // Nothing stored: an empty file, unless the entry claims content it does not carry.
    if (e.uncompressedSize != 0) rc = kSizeMismatch;
  } else {
    uint64_t dataPos = 0;
    rc = locateData(st, index, e, dataPos);
    // Room for a file written in many steps, no more than the compressed
    // bytes can make (DEFLATE expands at most 1032-fold), so that a size that
    // lies cannot claim disk room for nothing. A file of one step needs none.
    uint64_t reserved = std::min(e.uncompressedSize, e.compressedSize * 1032 + 1);
    if (reserved <= kOutChunk) reserved = 0;
    if (rc == 0 && reserved > 0) out.reserve(reserved);
    uint8_t* buffers = scratchOf(st);
    if (rc == 0 && !buffers) rc = kAllocFailed;
    uint64_t written = 0;
    uint32_t crc = 0;
    auto emit = [&](const uint8_t* data, size_t n) -> int32_t {
      if (n > e.uncompressedSize - written) return kDecompressionFailed;
      if (!out.writeAt(written, data, n)) return kWriteCallbackFailed;
      crc = crc32Update(crc, data, n);
      written += n;
      return 0;
    };
    if (rc == 0 && e.method == 0) {
      uint64_t left = e.compressedSize;
      uint64_t pos = dataPos;
      while (rc == 0 && left > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, kScratchSize));
        if (st.file.readAt(pos, buffers, n) != 0) rc = kReadFailed;
        else rc = emit(buffers, n);
        pos += n;
        left -= n;
      }
    } else if (rc == 0) {
      Inflater* inf = inflaterOf(st);
      if (!inf) rc = kAllocFailed;
      Source src(st.file, dataPos, e.compressedSize, buffers);
      uint8_t* window = buffers + kReadStep;
      const uint8_t* in = nullptr;
      size_t inSize = 0;
      while (rc == 0) {
        if (!src.fill(in, inSize)) {
          rc = kReadFailed;
          break;
        }
        uint8_t* next = window;
        size_t outLeft = kOutChunk;
        size_t inBefore = inSize;
        InflateStatus s = inflaterRun(inf, in, inSize, next, outLeft);
        size_t made = kOutChunk - outLeft;
        if (made > 0) rc = emit(window, made);
        if (rc != 0 || s == InflateStatus::End) break;
        if (s == InflateStatus::Error) rc = kDecompressionFailed;
        else if (made == 0 && (inSize == inBefore) && (src.exhausted(inSize) || inSize > 0))
          rc = kDecompressionFailed;  // a stream cut short, or one that cannot go on
      }
    }
    if (rc == 0 && written != e.uncompressedSize) rc = kSizeMismatch;
    if (rc == 0 && crc != e.crc32) rc = kDecompressionFailed;
    // Room reserved past what was written would stay allocated behind the file's end.
    if (written < reserved) out.truncate(written);
  }
  bool closed = out.close();
  if (rc != 0) return fail(h, rc);
  if (!closed) return fail(h, kCloseFailed);
  int64_t t = dosToTime(e.dosTime, e.dosDate, st.hours);
  // A failure here is deliberately ignored.
  if (to.dir != nullptr) fileOps().setTimesAt(to.dir, target.c_str(), t, t);
  else fileOps().setTimes(target.c_str(), t, t);
  return true;
} catch (const std::bad_alloc&) {
  return fail(h, kAllocFailed);
}

}  // namespace

bool ExtractToFile(ArchiveHandle& h, uint32_t index, std::u16string_view path) noexcept {
  return extractToFile(h, index, Target{path, FileMode::Create});
}

bool ExtractToNewFile(ArchiveHandle& h, uint32_t index, std::u16string_view path) noexcept {
  return extractToFile(h, index, Target{path, FileMode::CreateNew});
}

namespace {

// The folders below a destination that the last entry's walk entered, each
// open, with the name it was entered by: folders[k] is names[k] inside
// folders[k - 1] (inside the destination for k = 0).
struct FolderChain {
  std::vector<ExtractFolder> folders;
  std::vector<std::string> names;
};

FolderChain* chainOf(const ExtractFolder& f) { return static_cast<FolderChain*>(f.below); }

// Closes the folder and, first, those kept below it.
void release(ExtractFolder& f) {
  delete chainOf(f);
  f.below = nullptr;
  fileOps().closeDir(f.dir);
  f.dir = nullptr;
}

}  // namespace

ExtractFolder::~ExtractFolder() { release(*this); }

ExtractFolder::ExtractFolder(ExtractFolder&& other) noexcept : dir(other.dir), below(other.below) {
  other.dir = nullptr;
  other.below = nullptr;
}

ExtractFolder& ExtractFolder::operator=(ExtractFolder&& other) noexcept {
  if (this != &other) {
    release(*this);
    dir = other.dir;
    below = other.below;
    other.dir = nullptr;
    other.below = nullptr;
  }
  return *this;
}

bool OpenExtractFolder(ArchiveHandle& h, ExtractFolder& f, std::u16string_view path) noexcept try {
  NativePath p;
  if (!toNativePath(path, p)) return fail(h, kOpenFailed);
  DirId d = fileOps().openDir(p.c_str());
  if (d == nullptr) return fail(h, kOpenFailed);
  release(f);
  f.dir = d;
  return true;
} catch (const std::bad_alloc&) {
  return fail(h, kAllocFailed);
}

bool EnterFolder(ArchiveHandle& h, const ExtractFolder& from, std::string_view name, bool create,
                 ExtractFolder& into) noexcept try {
  if (from.dir == nullptr || name.empty()) return fail(h, kInvalidParameter);
  NativePath n;
  if (!plainComponent(name) || !nameToNative(name, n)) return fail(h, kInvalidFilename);
  AtFault fault = AtFault::None;
  DirId d = fileOps().openDirAt(from.dir, n.c_str(), create, &fault);
  if (d == nullptr) return fail(h, fault == AtFault::Link ? kInvalidFilename : kOpenFailed);
  release(into);
  into.dir = d;
  return true;
} catch (const std::bad_alloc&) {
  return fail(h, kAllocFailed);
}

bool EnterFolderBelow(ArchiveHandle& h, ExtractFolder& base, size_t depth, std::string_view name,
                      bool create) noexcept try {
  if (base.dir == nullptr) return fail(h, kInvalidParameter);
  if (base.below == nullptr) base.below = new FolderChain;
  FolderChain& chain = *chainOf(base);
  if (depth > chain.folders.size()) return fail(h, kInvalidParameter);
  if (depth < chain.folders.size() && chain.names[depth] == name) return true;
  // Made ready first, so that nothing below can fail once the chain is cut.
  std::string kept(name);
  chain.folders.reserve(depth + 1);
  chain.names.reserve(depth + 1);
  ExtractFolder entered;
  if (!EnterFolder(h, depth == 0 ? base : chain.folders[depth - 1], name, create, entered))
    return false;
  // The previous entry's folders from this depth down lie on another path.
  chain.folders.resize(depth);
  chain.names.resize(depth);
  chain.folders.push_back(std::move(entered));
  chain.names.push_back(std::move(kept));
  return true;
} catch (const std::bad_alloc&) {
  return fail(h, kAllocFailed);
}

void ForgetFoldersBelow(ExtractFolder& base, size_t depth) noexcept {
  FolderChain* chain = chainOf(base);
  if (chain == nullptr || depth >= chain->folders.size()) return;
  chain->folders.resize(depth);
  chain->names.resize(depth);
}

const ExtractFolder& FolderBelow(const ExtractFolder& base, size_t depth) noexcept {
  static const ExtractFolder none;
  if (depth == 0) return base;
  const FolderChain* chain = chainOf(base);
  return chain != nullptr && depth <= chain->folders.size() ? chain->folders[depth - 1] : none;
}

bool NameTakenIn(ArchiveHandle& h, const ExtractFolder& f, std::string_view name,
                 bool& taken) noexcept try {
  if (f.dir == nullptr || name.empty()) return fail(h, kInvalidParameter);
  if (!plainComponent(name)) return fail(h, kInvalidFilename);
  NativePath n;
  taken = false;
  // Nothing can be at a name the platform cannot spell (bytes that are no
  // UTF-8 where names are UTF-16); making a file there is refused later.
  if (!nameToNative(name, n)) return true;
  switch (fileOps().probeAt(f.dir, n.c_str())) {
    case AtFault::Missing: return true;
    case AtFault::Taken: taken = true; return true;
    case AtFault::Link: return fail(h, kInvalidFilename);
    default: return fail(h, kOpenFailed);
  }
} catch (const std::bad_alloc&) {
  return fail(h, kAllocFailed);
}

bool ExtractFolderIsAt(const ExtractFolder& f, std::u16string_view path) noexcept try {
  NativePath p;
  return f.dir != nullptr && toNativePath(path, p) && fileOps().sameDir(f.dir, p.c_str());
} catch (const std::bad_alloc&) {
  return false;
}

bool EntryDataShared(ArchiveHandle& h, uint32_t index, bool& shared) noexcept {
  if (!reading(h)) return fail(h, kInvalidParameter);
  ArchiveState& st = *h.state;
  CentralEntry e;
  if (!centralAt(st, index, e)) return fail(h, kInvalidParameter);
  shared = false;
  if (isDirectory(e) || e.compressedSize == 0) return true;
  const int32_t rc = overlapCheck(st, index);
  if (rc != 0 && rc != kInvalidHeader) return fail(h, rc);
  shared = rc == kInvalidHeader;
  return true;
}

bool ExtractToNewFileIn(ArchiveHandle& h, uint32_t index, const ExtractFolder& f,
                        std::string_view name) noexcept {
  if (f.dir == nullptr) return fail(h, kInvalidParameter);
  return extractToFile(h, index, Target{{}, FileMode::CreateNew, f.dir, name});
}

}  // namespace ks::zip
