// The engine's private state of one open archive, shared by reader and writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec.h"
#include "file_io.h"
#include "ks/zip/engine.h"

namespace ks::zip {

// Local-time conversion costs a time-zone lookup per call (glibc's mktime
// checks the zone file every time), and entries of one archive share few
// dates: the start of each (date, hour) seen is kept.
struct HourCache {
  static constexpr size_t kSlots = 64;
  uint32_t key[kSlots] = {};  // (date << 5 | hour) + 1; 0 is an empty slot
  int64_t start[kSlots] = {};
};

struct Deflater;  // writer.cpp: one zlib stream, reused from entry to entry
namespace detail {
void destroyDeflater(Deflater* deflater);
}

struct ArchiveState {
  ArchiveState() = default;
  ArchiveState(const ArchiveState&) = delete;
  ArchiveState& operator=(const ArchiveState&) = delete;
  ~ArchiveState();

  OpenMode mode = OpenMode::None;
  detail::File file;
  uint64_t archiveSize = 0;       // logical offset where the next entry begins
  uint64_t centralDirOffset = 0;  // as stored (reading) / where written (finalised); 0 while writing
  // Bytes found before the stated offsets (data prepended without adjusting
  // them): every file position is the logical offset plus this shift.
  uint64_t shift = 0;
  uint64_t fileSize = 0;          // bytes in the file when opened; the writer raises it as it writes
  uint32_t entryCount = 0;
  bool zip64 = false;             // read in ZIP64 form / written in ZIP64 form
  std::vector<uint8_t> centralDir;          // every entry's central record, in order
  std::vector<uint32_t> centralDirOffsets;  // each record's offset inside centralDir
  HourCache hours;
  // Appending to an archive that was read. The bytes appending overwrites,
  // the old directory and what follows it (the window), stay on the disk as
  // they are while entries are added; what the new archive puts there waits
  // in `fresh` and is written last (writer.cpp gives the order of writes).
  struct AppendGuard {
    bool active = false;
    uint64_t start = 0;          // file position where the first new entry begins
    uint64_t at = 0;             // file position of the window
    uint64_t length = 0;         // the file's length with the archive as it is: the window's end
    std::vector<uint8_t> old;    // the window as it is on the disk
    std::vector<uint8_t> fresh;  // the window as the archive being written has it
    uint32_t entryCount = 0;     // the old entries, and the size of their records
    size_t centralDirSize = 0;
  } append;
  // Reading: 1 for each entry whose local header and data share bytes with
  // another entry's; worked out on the first extraction, empty before.
  std::vector<uint8_t> overlapping;
  // Reading: the file position of each entry's data, from the local header
  // read for `overlapping` (so each header is read once); 0 for a header
  // without its signature. Filled and emptied with `overlapping`.
  std::vector<uint64_t> dataStart;
  // Scratch kept for the archive's life, so that many small entries do not
  // each allocate (and fault in) fresh buffers and coder state. Its size is
  // fixed, whatever the entries' sizes.
  uint8_t* scratch = nullptr;  // kScratchSize bytes, made on first use
  detail::Inflater* inflater = nullptr;
  Deflater* deflater = nullptr;
};

namespace detail {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr size_t kChunk = 65536;                 // reads of sources being added
// Entry data are read, and inflated output written, in larger steps: a step
// costs a system call and a coder call, and large entries take thousands.
constexpr size_t kReadStep = 4 * kChunk;
constexpr size_t kOutChunk = 16 * kChunk;        // inflated or deflated output per step
constexpr size_t kScratchSize = kReadStep + kOutChunk;

// The state's scratch buffer, made on first use; nullptr when memory is short.
uint8_t* scratchOf(ArchiveState& st);

inline bool fail(ArchiveHandle& h, int32_t code) {
  h.errorCode = code;
  return false;
}

// The fields of one central record, with ZIP64 values applied.
struct CentralEntry {
  uint16_t versionMadeBy, versionNeeded, flags, method, dosTime, dosDate;
  uint32_t crc32;
  uint64_t compressedSize, uncompressedSize;
  uint16_t nameSize, extraSize, commentSize, internalAttributes;
  uint32_t externalAttributes;
  uint64_t localHeaderOffset;
  const uint8_t* name;
  const uint8_t* extra;
  const uint8_t* comment;
  bool hadZip64Extra;
};

// Parses the record at `record` (at least `size` bytes available). False when
// it does not fit or its ZIP64 extra field is malformed.
bool parseCentral(const uint8_t* record, size_t size, CentralEntry& out);

// Seconds since 1970 from a DOS time and date read as local time; 0 if invalid.
int64_t dosToTime(uint16_t dosTime, uint16_t dosDate);
int64_t dosToTime(uint16_t dosTime, uint16_t dosDate, HourCache& cache);
// DOS time and date of a time value in local time, held inside 1980-01-01
// 00:00:00 to 2107-12-31 23:59:58; both 0 when conversion fails.
void timeToDos(int64_t time, uint16_t& dosTime, uint16_t& dosDate);

}  // namespace detail
}  // namespace ks::zip
