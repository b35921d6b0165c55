// ZipArchiveReader: opens archives, extracts entries to files, strings and
// folder trees below a destination, and hands its archive to a writer.
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "folder_items.h"
#include "path_rules.h"
#include "ks/host.h"
#include "name_fields.h"
#include "plugin.h"

namespace ks::zip::plugin {
namespace {

bool open(const ZipArchiveData* d) noexcept { return d && d->isOpen && d->handle; }

void readerInit(KSObject self) noexcept {
  if (ZipArchiveData* d = archiveData(self)) d->isWriter = false;
  if (ZipArchiveReaderData* r = readerData(self)) r->source = nullptr;
}

void readerFinal(KSObject self) noexcept {
  if (ZipArchiveReaderData* r = readerData(self)) host::storeObject(&r->source, nullptr);
  ZipArchiveData* d = archiveData(self);
  if (open(d)) endArchive(*d->handle, false);
  if (d) d->isOpen = false;
}

void openArchive(KSObject self, KSObject source) noexcept {
  ZipArchiveData* d = archiveData(self);
  ZipArchiveReaderData* r = readerData(self);
  if (!d || !r) return;
  d->lastError = 0;
  if (!source) {
    d->lastError = kNilArgument;
    return;
  }
  if (open(d)) {
    endArchive(*d->handle, d->isWriter);
    d->isOpen = false;
  }
  host::String path;
  items::NativePath native;
  if (!items::readString(source, "NativePath", path) ||
      !items::convertPath(path.get(), native)) {
    d->lastError = kConversionFailed;
    return;
  }
  if (!d->handle) {
    d->lastError = kAllocFailed;
    return;
  }
  if (!ReaderOpenFile(*d->handle, native.wide())) {
    d->lastError = errorCode(*d->handle);
    return;
  }
  d->isOpen = true;
  host::storeObject(&r->source, source);
}

// The checks ExtractToFile makes once it has a path: -1, -4, -5.
int32_t fileEntryCheck(const ZipArchiveData* d, uint32_t index) noexcept {
  if (!open(d)) return kNotOpen;
  if (!entryIndexValid(*d, index)) return kIndexOutOfRange;
  if (EntryIsDirectory(*d->handle, index)) return kIsDirectoryEntry;
  return 0;
}

void extractToFile(KSObject self, uint32_t index, KSObject destination) noexcept {
  ZipArchiveData* d = archiveData(self);
  if (!d) return;
  host::String path;
  if (!destination || !items::readString(destination, "NativePath", path)) {
    d->lastError = kNilArgument;
    return;
  }
  d->lastError = fileEntryCheck(d, index);
  if (d->lastError != 0) return;
  items::NativePath native;
  if (!items::convertPath(path.get(), native)) {
    d->lastError = kConversionFailed;
    return;
  }
  if (!ExtractToFile(*d->handle, index, native.wide())) d->lastError = errorCode(*d->handle);
}

// The last field of a file walk: the caller named no path, the archive did,
// so the file is made only where nothing is, and never through a link.
void extractToNewFile(ZipArchiveData& d, uint32_t index, KSObject target,
                      const ExtractFolder& folder, std::string_view name) noexcept {
  host::String path;
  if (!items::readString(target, "NativePath", path)) {
    d.lastError = kNilArgument;
    return;
  }
  d.lastError = fileEntryCheck(&d, index);
  if (d.lastError != 0) return;
  // The path itself is not used, but one that cannot be converted names no file.
  items::NativePath native;
  if (!items::convertPath(path.get(), native)) {
    d.lastError = kConversionFailed;
    return;
  }
  // Refuse what the engine would refuse before creating anything.
  EntryRecord entry;
  if (!DescribeEntry(*d.handle, index, entry)) {
    d.lastError = errorCode(*d.handle);
    return;
  }
  if (!entry.isSupported) {
    d.lastError = kUnsupportedFeature;
    return;
  }
  // The file is made inside the folder the walk holds open, not by its path:
  // a link swapped in anywhere above it is refused, never followed.
  if (!ExtractToNewFileIn(*d.handle, index, folder, name)) d.lastError = errorCode(*d.handle);
}

// Strings the walks compare with, built once per call.
struct WalkStrings {
  host::String macosx = host::String::build("__MACOSX", KS_ENCODING_ASCII);
};

enum class Walk { Directory, File };

bool fieldRefused(std::string_view field) noexcept {
  if (field == "..") return true;
  // No path can hold a NUL; the platform would cut the name there.
  if (field.find('\0') != std::string_view::npos) return true;
  return platformRefusesField(field);
}

// Opens the destination for the engine's part of a walk; false with
// lastError set when it cannot.
bool openDestination(ZipArchiveData& d, KSObject destination, ExtractFolder& folder) noexcept {
  host::String path;
  if (!items::readString(destination, "NativePath", path)) {
    d.lastError = kNilArgument;
    return false;
  }
  items::NativePath native;
  if (!items::convertPath(path.get(), native)) {
    d.lastError = kConversionFailed;
    return false;
  }
  if (!OpenExtractFolder(*d.handle, folder, native.wide())) {
    d.lastError = errorCode(*d.handle);
    return false;
  }
  return true;
}

// True when the destination's path no longer leads to the folder the walk
// holds: the host then reads another folder than the one being filled.
bool destinationMoved(KSObject destination, const ExtractFolder& held) noexcept {
  host::String path;
  items::NativePath native;
  return items::readString(destination, "NativePath", path) &&
         items::convertPath(path.get(), native) && !ExtractFolderIsAt(held, native.wide());
}

// Maps entry `index`'s name onto folders below `destination`. The host finds
// and reads each item as before; the engine follows the same fields from the
// destination, one folder inside the other, makes the missing folders and the
// file there, and refuses a link wherever one appears, even after the host's
// reads. `base` is the destination as the engine holds it, opened on first
// need and kept by the caller for every entry after, so that once a walk has
// begun, whatever takes the destination's path changes nothing; what is at
// each name is therefore the engine's to tell, not the host's.
void walkEntry(ZipArchiveData& d, uint32_t index, KSObject destination, Walk walk,
               const WalkStrings& s, ExtractFolder& base) noexcept {
  std::string stored;
  std::vector<std::string_view> fields;
  try {
    // The name as the host is given it, kept apart from the handle while the host runs.
    if (!EntryNameUtf8(*d.handle, index, stored)) {
      d.lastError = kAllocFailed;
      return;
    }
    fields = splitFields(stored);
  } catch (...) {
    d.lastError = kAllocFailed;
    return;
  }
  const size_t n = fields.size();
  if (n == 0) return;
  // An empty first field (a name beginning with "/") is not built: a host
  // may give nil for zero bytes, which is the empty string, not a failure.
  host::String first;
  if (!fields[0].empty()) {
    first = host::String::build(fields[0], KS_ENCODING_UTF8);
    if (!first) {
      d.lastError = kConversionFailed;
      return;
    }
    if (host::compareStrings(first.get(), s.macosx.get()) == 0) return;
  }
  for (std::string_view field : fields) {
    if (fieldRefused(field)) {
      d.lastError = kInvalidFilename;
      return;
    }
  }
  // Data another entry also claims is refused before any folder is made for it.
  bool shared = false;
  if (walk == Walk::File && !EntryDataShared(*d.handle, index, shared)) {
    d.lastError = errorCode(*d.handle);
    return;
  }
  if (shared) {
    d.lastError = kInvalidHeader;
    return;
  }
  host::Object current = host::Object::retain(destination);
  size_t depth = 0;  // folders entered below the destination
  for (size_t i = 1; i <= n; ++i) {
    const std::string_view bytes = fields[i - 1];
    if (bytes.empty()) continue;
    host::String field = i == 1 ? std::move(first) : host::String::build(bytes, KS_ENCODING_UTF8);
    if (!field) {
      d.lastError = kConversionFailed;
      return;
    }
    current = items::child(current.get(), field.get());
    // Without the child, or without knowing whether it is there, the walk
    // cannot tell what it would create or overwrite: the entry stops with -2.
    if (!current) {
      d.lastError = kNilArgument;
      return;
    }
    // A link below the destination, planted or dangling, would take the
    // walk outside it. Only what exists can be one ("Exists" holds for a
    // dangling link), so "Alias" is read for that alone.
    bool alias = false;
    bool exists = false;
    if (!items::readBool(current.get(), "Exists", exists) ||
        (exists && !items::readBool(current.get(), "Alias", alias))) {
      d.lastError = kNilArgument;
      return;
    }
    if (alias) {
      d.lastError = kInvalidFilename;
      return;
    }
    if (!base.isOpen() && !openDestination(d, destination, base)) return;
    const ExtractFolder& here = FolderBelow(base, depth);
    if (walk == Walk::Directory || i < n) {
      // Made when missing; either way it must now be a folder, reached
      // without a link, or the entry stops here (17, or 25 for a link).
      // The previous entry's folders on the same path are still open; one
      // the host no longer sees may have been removed since (code run at a
      // yield), and is made again rather than filled in its removed state.
      if (!exists) ForgetFoldersBelow(base, depth);
      if (!EnterFolderBelow(*d.handle, base, depth, bytes, true)) {
        d.lastError = errorCode(*d.handle);
        return;
      }
      ++depth;
      // A folder just made must be one the host sees too (a path past the
      // platform's length limit is not): what the host cannot reach is no
      // success. A host reading a moved destination's path sees another
      // folder, and is not asked.
      if (!exists && (!items::readBool(current.get(), "Exists", exists) || !exists) &&
          !destinationMoved(destination, base)) {
        d.lastError = kOpenFailed;
        return;
      }
      continue;
    }
    bool taken = false;
    if (!NameTakenIn(*d.handle, here, bytes, taken)) {
      d.lastError = errorCode(*d.handle);
      return;
    }
    if (taken) return;  // an existing file is never overwritten
    extractToNewFile(d, index, current.get(), here, bytes);
    return;
  }
}

// The shared start of the two walks; false when there is nothing to walk.
bool walkStart(ZipArchiveData* d, uint32_t index, KSObject destination) noexcept {
  if (!d) return false;
  d->lastError = 0;
  if (!destination) d->lastError = kNilArgument;
  else if (!open(d)) d->lastError = kNotOpen;
  else if (!entryIndexValid(*d, index)) d->lastError = kIndexOutOfRange;
  return d->lastError == 0;
}

// One entry's walk, with a destination of its own.
void walkOne(ZipArchiveData& d, uint32_t index, KSObject destination, Walk walk) noexcept {
  ExtractFolder base;
  walkEntry(d, index, destination, walk, {}, base);
}

void extractDirectory(KSObject self, uint32_t index, KSObject destination) noexcept {
  ZipArchiveData* d = archiveData(self);
  if (walkStart(d, index, destination)) walkOne(*d, index, destination, Walk::Directory);
}

void extractFile(KSObject self, uint32_t index, KSObject destination) noexcept {
  ZipArchiveData* d = archiveData(self);
  if (walkStart(d, index, destination)) walkOne(*d, index, destination, Walk::File);
}

void extractEntry(KSObject self, uint32_t index, KSObject destination) noexcept {
  ZipArchiveData* d = archiveData(self);
  if (!walkStart(d, index, destination)) return;
  walkOne(*d, index, destination,
          EntryIsDirectory(*d->handle, index) ? Walk::Directory : Walk::File);
}

void extractAll(KSObject self, KSObject destination) noexcept {
  ZipArchiveData* d = archiveData(self);
  if (!d) return;
  if (!open(d)) {
    d->lastError = kNotOpen;
    return;
  }
  d->lastError = 0;
  if (!destination) {
    d->lastError = kNilArgument;
    return;
  }
  const WalkStrings strings;
  // Opened once, by the first entry that needs it, and held to the end.
  ExtractFolder base;
  // The count is read anew each pass: work run at the yield may close the
  // reader or hand its archive to a writer, which ends the loop.
  for (uint32_t i = 0; open(d) && i < EntryCount(*d->handle); ++i) {
    walkEntry(*d, i, destination,
              EntryIsDirectory(*d->handle, i) ? Walk::Directory : Walk::File, strings, base);
    if (d->lastError != 0) return;
    host::yieldToHost();
  }
}

KSString extractToString(KSObject self, uint32_t index) noexcept {
  ZipArchiveData* d = archiveData(self);
  if (!d) return nullptr;
  if (const int32_t code = fileEntryCheck(d, index)) {
    d->lastError = code;
    return nullptr;
  }
  ArchiveHandle& h = *d->handle;
  EntryRecord entry;
  if (!DescribeEntry(h, index, entry)) {
    d->lastError = errorCode(h);
    return nullptr;
  }
  const uint64_t size = entry.uncompressedSize;
  std::unique_ptr<char[]> buffer;
  // An entry the host string cannot hold is left to the engine's checks
  // (5, 4, then 26) without allocating for it.
  if (size > 0 && size <= 0x7FFFFFFF) {
    buffer.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!buffer) {  // memory for the whole entry cannot be had: 16, nothing is extracted
      d->lastError = kAllocFailed;
      return nullptr;
    }
  }
  if (!ExtractToMemory(h, index, buffer.get(), buffer ? static_cast<size_t>(size) : 0)) {
    d->lastError = errorCode(h);
    return nullptr;
  }
  KSString result = host::buildString(buffer.get(), static_cast<size_t>(size), KS_ENCODING_NONE);
  // Nil is the empty string, which a host may give for zero bytes.
  if (!result && size > 0) d->lastError = kAllocFailed;
  return result;
}

KSObject getArchiveWriter(KSObject self) noexcept {
  ZipArchiveData* d = archiveData(self);
  ZipArchiveReaderData* r = readerData(self);
  if (!d || !r) return nullptr;
  if (!open(d)) {
    d->lastError = kNotOpen;
    return nullptr;
  }
  host::String path;
  if (!items::readString(r->source, "NativePath", path)) return nullptr;
  items::NativePath native;
  if (!items::convertPath(path.get(), native)) {
    d->lastError = kConversionFailed;
    return nullptr;
  }
  ArchiveHandle& h = *d->handle;
  if (!BeginFromReader(h, native.wide(), IsZip64(h))) {
    d->lastError = errorCode(h);
    if (GetOpenMode(h) != OpenMode::Reading) {
      endArchive(h, false);
      d->isOpen = false;
    }
    return nullptr;
  }
  host::Object writer(host::createInstance(host::ZipArchiveWriterClass()));
  ZipArchiveData* w = archiveData(writer.get());
  if (!w || !w->handle) {
    // Nobody could use an appending handle left with the reader: end it
    // without writing and leave the reader closed.
    endArchive(h, false);
    d->isOpen = false;
    d->lastError = kAllocFailed;
    return nullptr;
  }
  // The writer's fresh handle becomes the reader's; the reader's goes on.
  std::swap(d->handle, w->handle);
  w->isOpen = true;
  w->isWriter = true;
  d->isOpen = false;
  return writer.release();
}

const KSMethodDefinition readerMethods[] = {
    {host::entry(doNothingConstructor), nullptr, "Constructor()", KS_FLAG_STANDARD},
    {host::entry(openArchive), nullptr, "Open(source as FolderItem)", KS_FLAG_STANDARD},
    {host::entry(extractToFile), nullptr, "ExtractToFile(index as UInt32,destination as FolderItem)",
     KS_FLAG_STANDARD},
    {host::entry(extractDirectory), nullptr,
     "ExtractDirectoryFromEntryIndex(index as UInt32,destination as FolderItem)",
     KS_FLAG_STANDARD},
    {host::entry(extractToString), nullptr,
     "ExtractFileToStringFromEntryIndex(index as UInt32) as String", KS_FLAG_STANDARD},
    {host::entry(extractFile), nullptr,
     "ExtractFileFromEntryIndex(index as UInt32,destination as FolderItem)", KS_FLAG_STANDARD},
    {host::entry(extractEntry), nullptr,
     "ExtractFromEntryIndex(index as UInt32,destination as FolderItem)", KS_FLAG_STANDARD},
    {host::entry(extractAll), nullptr, "ExtractAll(destination as FolderItem)", KS_FLAG_STANDARD},
    {host::entry(getArchiveWriter), nullptr, "GetArchiveWriter() as ZipArchiveWriter",
     KS_FLAG_STANDARD},
};

}  // namespace

KSClassDefinition zipArchiveReaderClass = {
    .version = KS_PLUGIN_STRUCTURE_VERSION,
    .name = "ZipArchiveReader",
    .superName = "ZipArchive",
    .dataSize = sizeof(ZipArchiveReaderData),
    .initializer = readerInit,
    .finalizer = readerFinal,
    .methods = readerMethods,
    .methodCount = std::size(readerMethods),
    .interfaces = "",
};

}  // namespace ks::zip::plugin
