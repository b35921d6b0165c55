// ZipArchive, the common base of reader and writer, and ZipEntry, a detached
// copy of one entry's description.
#include <cstddef>
#include <iterator>
#include <new>
#include <string>

#include "ks/host.h"
#include "plugin.h"

namespace ks::zip::plugin {
namespace {

// --- ZipEntry ---------------------------------------------------------------

EntryRecord* entryRecord(KSObject self) noexcept {
  // Every ZipEntry getter starts here and treats a null result as "no data", answering with zero,
  // false or nil.
  return host::classData<EntryRecord>(self, zipEntryClass);
}

// The member pointer is a template argument, so each field gets a plain function of its own that
// can stand in the property table. T must be the C++ counterpart of the type text declared there;
// an instance without a record reads as zero.
template <auto Field, class T>
T entryField(KSObject self, intptr_t) noexcept {
  const EntryRecord* r = entryRecord(self);
  return r ? static_cast<T>(r->*Field) : T{};
}

// Any non-zero value counts as true, so the stored flag need not be exactly 1.
template <auto Field>
bool entryFlag(KSObject self, intptr_t) noexcept {
  const EntryRecord* r = entryRecord(self);
  return r && r->*Field != 0;
}

KSString entryName(KSObject self, intptr_t) noexcept {
  const EntryRecord* r = entryRecord(self);
  if (!r) return nullptr;
  // The scan is bounded by the array, so a name without a terminating NUL is not read past its
  // end.
  size_t n = 0;
  while (n < sizeof r->name && r->name[n] != '\0') ++n;
  // A name that fills the field may have been cut inside a character.
  std::string name;
  if (!NameToUtf8({r->name, n}, r->flags, n == sizeof r->name - 1, name)) return nullptr;
  return host::buildString(name.data(), name.size(), KS_ENCODING_UTF8);
}

// The length comes from commentSize, capped at one less than the array: with an array of N bytes,
// a stored size of N or more gives N - 1 bytes, and a smaller one is used as it is.
KSString entryComment(KSObject self, intptr_t) noexcept {
  const EntryRecord* r = entryRecord(self);
  if (!r) return nullptr;
  // NUL bytes inside a comment stay: its length is the stored size.
  const size_t n = r->commentSize < sizeof r->comment ? r->commentSize : sizeof r->comment - 1;
  return host::buildString(r->comment, n, KS_ENCODING_UTF8);
}

void doNothing(KSObject) noexcept {}

// Nothing checks the type text against the getter, so change both together: "UInt16" for
// CompressionMethod goes with uint16_t, "UInt64" for the sizes and offsets with uint64_t.
const KSPropertyDefinition entryProperties[] = {
    {nullptr, "CRC32", "UInt32", KS_FLAG_STANDARD,
     host::entry(entryField<&EntryRecord::crc32, uint32_t>), nullptr, 0},
    {nullptr, "CompressedSize", "UInt64", KS_FLAG_STANDARD,
     host::entry(entryField<&EntryRecord::compressedSize, uint64_t>), nullptr, 0},
    {nullptr, "UncompressedSize", "UInt64", KS_FLAG_STANDARD,
     host::entry(entryField<&EntryRecord::uncompressedSize, uint64_t>), nullptr, 0},
    {nullptr, "IsDirectory", "Boolean", KS_FLAG_STANDARD,
     host::entry(entryFlag<&EntryRecord::isDirectory>), nullptr, 0},
    {nullptr, "Name", "String", KS_FLAG_STANDARD, host::entry(entryName), nullptr, 0},
    {nullptr, "FileIndex", "UInt32", KS_FLAG_STANDARD,
     host::entry(entryField<&EntryRecord::fileIndex, uint32_t>), nullptr, 0},
    {nullptr, "Supported", "Boolean", KS_FLAG_STANDARD,
     host::entry(entryFlag<&EntryRecord::isSupported>), nullptr, 0},
    {nullptr, "Encrypted", "Boolean", KS_FLAG_STANDARD,
     host::entry(entryFlag<&EntryRecord::isEncrypted>), nullptr, 0},
    {nullptr, "Comment", "String", KS_FLAG_STANDARD, host::entry(entryComment), nullptr, 0},
    {nullptr, "CentralDirectoryOffset", "UInt64", KS_FLAG_STANDARD,
     host::entry(entryField<&EntryRecord::centralDirOffset, uint64_t>), nullptr, 0},
    {nullptr, "LocalHeaderOffset", "UInt64", KS_FLAG_STANDARD,
     host::entry(entryField<&EntryRecord::localHeaderOffset, uint64_t>), nullptr, 0},
    {nullptr, "CompressionMethod", "UInt16", KS_FLAG_STANDARD,
     host::entry(entryField<&EntryRecord::method, uint16_t>), nullptr, 0},
};

// These are the ZIP format's own method numbers, so they compare directly with the
// CompressionMethod property.
const KSConstantDefinition entryConstants[] = {
    {"CompressionMethodNone = 0", 0},
    {"CompressionMethodDeflated = 8", 0},
};

// --- ZipArchive -------------------------------------------------------------

void archiveInit(KSObject self) noexcept {
  host::ZipEntryClass();
  ZipArchiveData* d = archiveData(self);
  if (!d) return;
  d->lastError = 0;
  d->isWriter = false;
  d->isOpen = false;
  // The allocation may fail and leave nullptr, which an initialiser has no way to report. isOpen
  // therefore tests the handle too, and the reader's Open answers kAllocFailed.
  d->handle = new (std::nothrow) ArchiveHandle();
}

// Only the handle's memory is released here; a reader's open archive is ended by readerFinal.
// Clearing the pointer makes isOpen false for anything that still asks this instance.
void archiveFinal(KSObject self) noexcept {
  ZipArchiveData* d = archiveData(self);
  if (!d) return;
  delete d->handle;
  d->handle = nullptr;
}

// The guard to pass before *d->handle is used; it accepts a null d.
bool isOpen(const ZipArchiveData* d) noexcept { return d && d->isOpen && d->handle; }

// A result of 0 has two meanings that LastError separates: 0 for an open archive without entries,
// kNotOpen for a closed one.
intptr_t getEntryCount(KSObject self, intptr_t) noexcept {
  ZipArchiveData* d = archiveData(self);
  if (!d) return 0;
  d->lastError = 0;
  if (!isOpen(d)) {
    d->lastError = kNotOpen;
    return 0;
  }
  return static_cast<intptr_t>(EntryCount(*d->handle));
}

bool getIsOpen(KSObject self, intptr_t) noexcept {
  const ZipArchiveData* d = archiveData(self);
  return d && d->isOpen;
}

// A closed archive gives false and leaves lastError alone, so reading this property does not wipe
// out an earlier failure.
bool getIsZip64(KSObject self, intptr_t) noexcept {
  const ZipArchiveData* d = archiveData(self);
  return isOpen(d) && IsZip64(*d->handle);
}

// Reading the code does not clear it; it stays until another call sets it.
intptr_t getLastError(KSObject self, intptr_t) noexcept {
  const ZipArchiveData* d = archiveData(self);
  return d ? d->lastError : 0;
}

void close(KSObject self) noexcept {
  ZipArchiveData* d = archiveData(self);
  if (!d) return;
  int32_t code = 0;
  if (isOpen(d)) {
    // A failed finalisation leaves the file without end records; the caller
    // must hear of it, though the writer ends closed either way.
    code = endArchive(*d->handle, d->isWriter);
    // The ArchiveHandle object itself stays allocated, emptied by endArchive, so that the same
    // instance can open another archive.
    d->isOpen = false;
  }
  // Closing what is already closed stores 0, so a second Close erases the failure code of the
  // first.
  d->lastError = code;
}

// Each failure, be it a closed archive, a bad index, no instance or no description, gives nil
// without touching lastError, unlike entryNameOf.
KSObject entryAt(KSObject self, uint32_t index) noexcept {
  ZipArchiveData* d = archiveData(self);
  if (!isOpen(d) || !entryIndexValid(*d, index)) return nullptr;
  host::Object entry(host::createInstance(host::ZipEntryClass()));
  EntryRecord* r = entryRecord(entry.get());
  // Until release() the wrapper owns the new instance, so returning early here drops it instead of
  // leaking it.
  if (!r || !DescribeEntry(*d->handle, index, *r)) return nullptr;
  return entry.release();
}

// False also stands for a closed archive or a bad index, and lastError does not tell these apart
// from a file entry.
bool entryIsDirectory(KSObject self, uint32_t index) noexcept {
  ZipArchiveData* d = archiveData(self);
  return isOpen(d) && entryIndexValid(*d, index) && EntryIsDirectory(*d->handle, index);
}

KSString entryNameOf(KSObject self, uint32_t index) noexcept {
  ZipArchiveData* d = archiveData(self);
  if (!d) return nullptr;
  d->lastError = 0;
  // Tested before the index, so that a closed archive is reported as kNotOpen and not as a bad
  // index.
  if (!isOpen(d)) {
    d->lastError = kNotOpen;
    return nullptr;
  }
  if (!entryIndexValid(*d, index)) {
    d->lastError = kIndexOutOfRange;
    return nullptr;
  }
  std::string name;
  if (!EntryNameUtf8(*d->handle, index, name)) {
    d->lastError = kAllocFailed;
    return nullptr;
  }
  // A nil string from here leaves lastError at 0; a host may give nil for an empty name.
  return host::buildString(name.data(), name.size(), KS_ENCODING_UTF8);
}

const KSPropertyDefinition archiveProperties[] = {
    {nullptr, "EntryCount", "Integer", KS_FLAG_STANDARD, host::entry(getEntryCount), nullptr, 0},
    {nullptr, "IsOpen", "Boolean", KS_FLAG_STANDARD, host::entry(getIsOpen), nullptr, 0},
    {nullptr, "IsZip64", "Boolean", KS_FLAG_STANDARD, host::entry(getIsZip64), nullptr, 0},
    {nullptr, "LastError", "Integer", KS_FLAG_STANDARD, host::entry(getLastError), nullptr, 0},
};

// Each routine takes the instance first and then the parameters in the order its declaration text
// lists them: "EntryAt(index as UInt32)" calls entryAt(self, uint32_t).
const KSMethodDefinition archiveMethods[] = {
    {host::entry(doNothingConstructor), nullptr, "Constructor()",
     KS_FLAG_STANDARD | KS_FLAG_CONSTRUCTOR_HINT},
    {host::entry(close), nullptr, "Close()", KS_FLAG_STANDARD},
    {host::entry(entryAt), nullptr, "EntryAt(index as UInt32) as ZipEntry", KS_FLAG_STANDARD},
    {host::entry(entryIsDirectory), nullptr, "EntryIsDirectory(index as UInt32) as Boolean",
     KS_FLAG_STANDARD},
    {host::entry(entryNameOf), nullptr, "EntryName(index as UInt32) as String", KS_FLAG_STANDARD},
};

const KSDelegateDefinition archiveDelegates[] = {
    {"ProgressDelegate(fileName as String, currentValue as UInt64, total as UInt64, ByRef "
     "cancel as Boolean)",
     KS_FLAG_STANDARD},
};

}  // namespace

void doNothingConstructor(KSObject self) noexcept { doNothing(self); }

// Indexes count from 0: with three entries 0 to 2 pass and 3 fails, and an empty archive accepts
// none. Only the handle is checked, not the isOpen flag, so callers test that first.
bool entryIndexValid(const ZipArchiveData& d, uint32_t index) noexcept {
  return d.handle && index < EntryCount(*d.handle);
}

int32_t endArchive(ArchiveHandle& h, bool finalise) noexcept {
  int32_t code = 0;
  switch (GetOpenMode(h)) {
    case OpenMode::Reading:
      ReaderEnd(h);
      break;
    case OpenMode::Writing:
      // Without `finalise` a writing archive is ended with no attempt to complete it, as when
      // getArchiveWriter gives up on a handle.
      if (finalise && !FinalizeArchive(h)) code = errorCode(h);
      // A writing handle must still be ended, whether finalising it worked, failed or was skipped.
      [[fallthrough]];
    case OpenMode::Finalised:
      // EndArchive stands first in the condition so that it runs even after a failed finalisation.
      // Its own error counts only when code is still 0: if finalising gave 7 and ending fails as
      // well, the caller gets 7.
      if (!EndArchive(h) && code == 0) code = errorCode(h);
      break;
    case OpenMode::None:
      break;
  }
  // This wipes the handle, so errorCode(h) has to be read before it.
  h = ArchiveHandle{};
  return code;
}

// Not const, because pluginMain adds KS_FLAG_STANDARD before registering. The empty initialiser is
// enough since entryAt fills the record through DescribeEntry.
KSClassDefinition zipEntryClass = {
    .version = KS_PLUGIN_STRUCTURE_VERSION,
    .name = "ZipEntry",
    .superName = nullptr,
    .dataSize = sizeof(EntryRecord),
    .initializer = doNothing,
    .finalizer = doNothing,
    .properties = entryProperties,
    .propertyCount = std::size(entryProperties),
    .interfaces = "",
    .constants = entryConstants,
    .constantCount = std::size(entryConstants),
};

// The reader names this class as its superName, so the text "ZipArchive" must stay the same in
// both. Its instances carry this data block beside their own, each fetched through its own class
// definition.
KSClassDefinition zipArchiveClass = {
    .version = KS_PLUGIN_STRUCTURE_VERSION,
    .name = "ZipArchive",
    .superName = nullptr,
    .dataSize = sizeof(ZipArchiveData),
    .initializer = archiveInit,
    .finalizer = archiveFinal,
    .properties = archiveProperties,
    .propertyCount = std::size(archiveProperties),
    .methods = archiveMethods,
    .methodCount = std::size(archiveMethods),
    .interfaces = "",
    .delegates = archiveDelegates,
    .delegateCount = std::size(archiveDelegates),
};

}  // namespace ks::zip::plugin
