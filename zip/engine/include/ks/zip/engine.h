// The archive engine: reads, extracts and writes ZIP and ZIP64 archives on one
// ArchiveHandle. It knows nothing of the Xojo host. Every operation reports
// failure by returning false (or 0, or an empty view) with the cause in the
// handle's errorCode (codes in error_codes.h); nothing throws: memory that
// runs out, for a record or for converting a path, gives 16.
//
// errorCode is sticky: no operation clears it except ReaderOpenFile (on entry)
// and zeroing the handle (`h = ArchiveHandle{}`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ks/zip/entry_record.h"
#include "ks/zip/error_codes.h"

namespace ks::zip {

enum class OpenMode : uint8_t { None, Reading, Writing, Finalised };

struct ArchiveState;  // the engine's private state of an open archive

// The state of one archive. A default-constructed handle is the zero-filled
// one: nothing open, errorCode 0. Assigning ArchiveHandle{} to a handle (or
// destroying it) releases whatever it still holds without finalising it.
struct ArchiveHandle {
  ArchiveHandle() noexcept = default;
  ~ArchiveHandle();
  ArchiveHandle(ArchiveHandle&& other) noexcept;
  ArchiveHandle& operator=(ArchiveHandle&& other) noexcept;
  ArchiveHandle(const ArchiveHandle&) = delete;
  ArchiveHandle& operator=(const ArchiveHandle&) = delete;

  int32_t errorCode = 0;           // the most recent failure; written by the engine
  ArchiveState* state = nullptr;   // engine-private; nullptr while nothing is open
};

// Progress of AddFileFromPath: one call per 65536-byte chunk with the source
// bytes read so far and the source's size. Setting *cancel drops the entry.
// A null `call` means no progress is reported.
struct Progress {
  void (*call)(void* context, uint64_t current, uint64_t total, bool* cancel) = nullptr;
  void* context = nullptr;
};

// ---- State ----------------------------------------------------------------

inline int32_t errorCode(const ArchiveHandle& h) noexcept { return h.errorCode; }
OpenMode GetOpenMode(const ArchiveHandle& h) noexcept;
// Reading: the archive was found in ZIP64 form. Writing: it is written in ZIP64 form.
bool IsZip64(const ArchiveHandle& h) noexcept;
// Entries in the central directory (reading) or recorded so far (writing); 0 when none is open.
uint32_t EntryCount(const ArchiveHandle& h) noexcept;

// ---- Entries (reading, writing or finalised handles) -------------------------

// True when the name ends in "/" or external attribute bit 0x10 is set; false out of range.
bool EntryIsDirectory(const ArchiveHandle& h, uint32_t index) noexcept;
// Fills `out` from the entry's central record. Out of range: 24.
bool DescribeEntry(ArchiveHandle& h, uint32_t index, EntryRecord& out) noexcept;
// The whole stored name (no 511-byte limit, may hold NUL bytes); empty view out of range.
std::string_view EntryName(const ArchiveHandle& h, uint32_t index) noexcept;
// The whole name of entry `index` as UTF-8, by NameToUtf8; false out of range
// or when memory is short. The stored bytes stay as they are.
bool EntryNameUtf8(const ArchiveHandle& h, uint32_t index, std::string& out) noexcept;
// A stored name as UTF-8: a name without the UTF-8 flag (general purpose bit
// 11) that is not valid UTF-8 is in code page 437 and is decoded; every other
// name is copied unchanged. `cut`: `stored` is the first part of a longer name
// and may end inside a character, which then does not make it invalid.
// False when memory is short.
bool NameToUtf8(std::string_view stored, uint16_t flags, bool cut, std::string& out) noexcept;

// ---- Reading ----------------------------------------------------------------

// Opens the archive at the UTF-16 path, keeps it open and loads and validates
// its whole central directory: every record its stated size holds, also past
// the end record's count. Clears errorCode first. Codes 17, 22, 8, 7, 10, 9,
// 5, 15, 16, 20, 24 (handle not empty).
bool ReaderOpenFile(ArchiveHandle& h, std::u16string_view path) noexcept;
// Extracts entry `index` into `buffer` (`size` bytes, at least the uncompressed
// size). Checks in order: 5 encrypted or patched, 4 method, 26 an entry of
// 4 GiB or more or a buffer too small (call with nullptr, 0 to learn the
// code without allocating), 9 data sharing bytes with another entry's local
// header or data, 9 local header, then 11, 13, 14, 20.
// A directory or an empty entry succeeds and writes nothing.
bool ExtractToMemory(ArchiveHandle& h, uint32_t index, void* buffer, size_t size) noexcept;
// Extracts entry `index` to the file at the UTF-16 path (created or truncated),
// streaming through bounded buffers, then sets its access and modification
// times to the entry's time. Codes 6, 9 (data sharing bytes with another
// entry's local header or data; nothing is created), 17, 9, 20, 31, 11, 13, 21.
bool ExtractToFile(ArchiveHandle& h, uint32_t index, std::u16string_view path) noexcept;
// As ExtractToFile, but the file is created only when nothing at all is at the
// path, not even a dangling link, and no link is followed: 17 otherwise, and
// whatever is there is left alone. For paths made from entry names.
bool ExtractToNewFile(ArchiveHandle& h, uint32_t index, std::u16string_view path) noexcept;
// A folder reached from an extraction's destination one name at a time, never
// through a link: a link swapped in below the destination at any moment is
// refused (25) instead of followed. Move-only; closes its folder.
struct ExtractFolder {
  ExtractFolder() noexcept = default;
  ~ExtractFolder();
  ExtractFolder(ExtractFolder&& other) noexcept;
  ExtractFolder& operator=(ExtractFolder&& other) noexcept;
  ExtractFolder(const ExtractFolder&) = delete;
  ExtractFolder& operator=(const ExtractFolder&) = delete;
  bool isOpen() const noexcept { return dir != nullptr; }

  void* dir = nullptr;    // engine-private
  void* below = nullptr;  // engine-private: the folders EnterFolderBelow keeps open below it
};
// Opens the destination folder at the UTF-16 path; a link there is followed
// (the caller chose it). 17 when it is no folder or cannot be opened.
bool OpenExtractFolder(ArchiveHandle& h, ExtractFolder& f, std::u16string_view path) noexcept;
// Opens into `into` the folder `name` (one path component) inside `from`,
// made first when `create` and nothing is there; `from` stays open, so that
// one destination serves every entry of an extraction. `into` may be `from`;
// what it held before is closed, with the folders EnterFolderBelow kept below it.
// 25 when a link is at the name, or the name is ".." or holds "/" or NUL; 17
// when no folder is or can be made there; `into` is then unchanged.
bool EnterFolder(ArchiveHandle& h, const ExtractFolder& from, std::string_view name, bool create,
                 ExtractFolder& into) noexcept;
// Moves `f` into the folder `name` inside it, as above.
inline bool EnterFolder(ArchiveHandle& h, ExtractFolder& f, std::string_view name,
                        bool create) noexcept {
  return EnterFolder(h, f, name, create, f);
}
// A walk of many entries from one destination, `base`: for each entry the
// walk enters its folders one level at a time, from depth 0 (inside `base`)
// down. The folder at `depth` + 1 is `name` inside FolderBelow(base, depth),
// entered as EnterFolder does; where the previous entry's walk went through
// the same names down to it, the folder it opened is still open and is used
// as it is, so that each folder of a tree is opened once, not once per entry,
// and never again by its path. Like the destination, a folder held so stays
// the one filled when something else is put at its name meanwhile. 24 when
// `depth` is deeper than the folders entered for this entry; otherwise the
// codes of EnterFolder, and the folders above stay entered.
bool EnterFolderBelow(ArchiveHandle& h, ExtractFolder& base, size_t depth, std::string_view name,
                      bool create) noexcept;
// Gives up the folders held from `depth` down, so that the next
// EnterFolderBelow at `depth` opens (or makes) its name anew inside the
// folder above: for a name the caller found gone, whose held folder may
// have been removed meanwhile.
void ForgetFoldersBelow(ExtractFolder& base, size_t depth) noexcept;
// The folder `depth` levels below `base` on the path EnterFolderBelow took:
// `base` itself at 0; a folder that is not open when nothing was entered that deep.
const ExtractFolder& FolderBelow(const ExtractFolder& base, size_t depth) noexcept;
// Sets `taken` when something other than a link is at `name` inside `f`
// (a file, a folder, a device), seen without following anything; nothing is
// at a name the platform cannot spell. 25 when a link is there or the name is
// "..", "/" or NUL; 17 when what is there cannot be told.
bool NameTakenIn(ArchiveHandle& h, const ExtractFolder& f, std::string_view name,
                 bool& taken) noexcept;
// As ExtractToNewFile, for the file `name` inside `f`: 25 when a link is
// there or the name is refused as by EnterFolder.
bool ExtractToNewFileIn(ArchiveHandle& h, uint32_t index, const ExtractFolder& f,
                        std::string_view name) noexcept;
// True when the UTF-16 path (links followed) still leads to the folder `f`
// holds; false when it leads elsewhere or nowhere, or memory is short.
bool ExtractFolderIsAt(const ExtractFolder& f, std::u16string_view path) noexcept;
// Sets `shared` when entry `index` holds data that shares bytes with another
// entry's local header or data, which every extraction of it refuses with 9:
// callers that create folders for an entry ask first. A directory or an
// empty entry shares nothing. False on a failed read (20, 22), 16, or 24 when
// not reading or out of range.
bool EntryDataShared(ArchiveHandle& h, uint32_t index, bool& shared) noexcept;
// Releases the central directory and closes the archive. Not reading: 24.
bool ReaderEnd(ArchiveHandle& h) noexcept;

// ---- Writing ----------------------------------------------------------------

// Creates (or truncates) the archive file at the UTF-16 path. Codes 24, 16, 17.
bool BeginArchiveFile(ArchiveHandle& h, std::u16string_view path, bool zip64) noexcept;
// Turns a reading handle into one that appends to the same file: new entries
// go over the old central directory, which with the end records after it
// stays on the disk untouched, and in memory, until the archive is finalised.
// Refused first, the reader going on as it was: 24; 2 (also for 65535
// records or more without ZIP64, which a wrapped count can hide); 3; 6 when
// more than 256 KiB follow the directory; 23 or 16. Then the reader's
// stream gives way to one that writes; when the file cannot be reopened
// (17) or told apart (23), is not the file that was read (28: another was
// put at the path),
// or the old entries cannot be placed or the old directory read again (20,
// 22), the handle is left empty.
bool BeginFromReader(ArchiveHandle& h, std::u16string_view path, bool zip64) noexcept;
// Adds an entry without data (a directory when the name ends in "/").
// `name` is UTF-8; a name that begins with "/" or holds "\", ":" or a NUL
// is refused with 25. `comment` may be nullptr when commentSize is 0.
bool AddEmptyEntry(ArchiveHandle& h, const char* name, size_t nameSize, const void* comment,
                   uint16_t commentSize) noexcept;
// Streams the file at the UTF-16 `source` into a new entry in 65536-byte
// chunks, stored or deflated by `levelWord` (negative: 6; low four bits the
// level; above 10 or bit 0x400: 24). False on failure (code set) or on cancel
// (code left as it was, nothing recorded).
bool AddFileFromPath(ArchiveHandle& h, const char* name, size_t nameSize,
                     std::u16string_view source, const void* comment, uint16_t commentSize,
                     int32_t levelWord, Progress progress = {}) noexcept;
// Writes the central directory and end records; the file is cut after the
// end record if bytes of a dropped entry lay beyond it. Codes 24, 2, 19, 21.
// When it fails on an archive taken over by BeginFromReader, the file is put
// back byte for byte as it was before (old directory and end records where
// they were, old length), the handle holds the old entries alone and stays
// writing, and the failure is still reported. Where putting the old bytes
// back fails too (a full copy-on-write volume), a copy of the old directory
// and end records at the file's end keeps the old entries readable.
bool FinalizeArchive(ArchiveHandle& h) noexcept;
// Releases the writing state and closes the file (21 on a failed close, the
// release goes on); an append never finalised is cut back to the archive as
// it was. Not writing or finalised: 24.
bool EndArchive(ArchiveHandle& h) noexcept;

}  // namespace ks::zip
