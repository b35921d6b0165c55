// ZipArchiveWriter: creates archives and adds files, folder trees and empty
// entries through the engine, turning FolderItems and host strings into the
// UTF-16 paths and UTF-8 names it takes.
#include <cstdint>
#include <iterator>
#include <limits>

#include "folder_items.h"
#include "ks/host.h"
#include "plugin.h"

namespace ks::zip::plugin {
namespace {

constexpr size_t kMaxCommentBytes = 0xFFFF;  // the comment length field is 16 bits

// Marks the shared archive state as belonging to a writer. A null from archiveData leaves nothing
// to mark, and the entry points below make the same check before they touch the state.
void writerInit(KSObject self) noexcept {
  if (ZipArchiveData* d = archiveData(self)) d->isWriter = true;
}

// Dropping the last reference to a writer completes its archive; nobody is
// left to hear of a failure.
void writerFinal(KSObject self) noexcept {
  ZipArchiveData* d = archiveData(self);
  if (d && d->isOpen && d->handle) endArchive(*d->handle, true);
  if (d) d->isOpen = false;
}

// Finishes an archive that is still open, then starts a new one at the target's path. A nil target
// is rejected before that step, so Create(nil) on an open writer sets kNilArgument and leaves the
// current archive open for more entries. Once past that step the earlier archive is closed, even
// if the new path then fails to convert.
void create(KSObject self, KSObject target, bool zip64) noexcept {
  ZipArchiveData* d = archiveData(self);
  if (!d) return;
  d->lastError = 0;
  if (!target) {
    d->lastError = kNilArgument;
    return;
  }
  if (d->isOpen && d->handle) {
    // As Close does: an earlier archive that could not be completed is
    // reported, and no new archive is started in its place.
    const int32_t code = endArchive(*d->handle, true);
    // Cleared before the result is looked at, so a failed completion is not tried again by the
    // next Create or by the finalizer.
    d->isOpen = false;
    if (code != 0) {
      d->lastError = code;
      return;
    }
  }
  host::String path;
  items::NativePath native;
  if (!items::readString(target, "NativePath", path) ||
      !items::convertPath(path.get(), native)) {
    d->lastError = kConversionFailed;
    return;
  }
  if (!d->handle) {
    d->lastError = kAllocFailed;
    return;
  }
  // isOpen becomes true only here, after the engine has accepted the path. After any failure
  // above, addFile keeps answering kNotOpen.
  if (BeginArchiveFile(*d->handle, native.wide(), zip64))
    d->isOpen = true;
  else
    d->lastError = errorCode(*d->handle);
}

void createPlain(KSObject self, KSObject target) noexcept { create(self, target, false); }

// A comment as the engine takes it: 0, or -100 when it cannot be converted,
// 24 when its length does not fit the 16-bit field (cutting it would store
// a different comment than the one given).
int32_t convertComment(KSString comment, host::StringBytes& out) noexcept {
  // With no comment, out is left unconverted and the callers, seeing size 0, pass the engine a
  // null pointer and length 0.
  if (!comment) return 0;
  if (!out.convert(comment, KS_ENCODING_UTF8)) return kConversionFailed;
  // The limit counts UTF-8 bytes, not characters: 40,000 two-byte letters make 80,000 bytes and
  // are refused. The callers' casts to uint16_t rely on this check; without it 80,000 would be
  // passed as 14,464.
  return out.size() > kMaxCommentBytes ? kInvalidParameter : 0;
}

// The level word the engine takes; values outside int32 stay out of range.
int32_t levelWord(intptr_t method) noexcept {
  // A plain cast of a 64-bit value keeps only the low 32 bits, so 4294967302 (2^32 + 6) would turn
  // into the valid level 6. Here it becomes 2147483647 instead, and -4294967290, which would also
  // wrap to 6, becomes -1.
  if (method > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (method < std::numeric_limits<int32_t>::min()) return -1;
  return static_cast<int32_t>(method);
}

// Lives on addFile's stack and is handed to the engine as an untyped pointer, so it is valid only
// while AddFileFromPath runs. Its handles are borrowed from addFile's caller and locals.
struct ProgressContext {
  KSObject delegate;
  ProgressInvoker invoker;
  KSString fileName;
};

// Bridges the engine's callback to the host delegate, recovering the context that addFile stored
// in Progress.
void reportProgress(void* context, uint64_t current, uint64_t total, bool* cancel) noexcept {
  auto* c = static_cast<ProgressContext*>(context);
  bool stop = false;  // the delegate's ByRef cancel starts False on every call
  c->invoker(c->delegate, c->fileName, current, total, &stop);
  // The engine's flag is only ever raised here; a delegate that leaves its cancel False does not
  // reset a flag that is already set.
  if (stop) *cancel = true;
}

// Gathers the arguments of the AddFile and AddFileContent forms so that one function serves them
// and the folder walk. The handles are borrowed: whoever fills the request must keep them alive
// until addFile returns.
struct AddRequest {
  KSObject source = nullptr;
  KSString destinationName = nullptr;  // AddFileContent only
  KSString directoryPath = nullptr;    // nil or empty: the first form
  KSString comment = nullptr;
  intptr_t method = 0;
  KSObject progress = nullptr;
  bool content = false;  // AddFileContent: stored under destinationName
  bool knownFile = false;  // the folder walk has just read the folder test
};

// Adds one file from disk: checks the request, works out the entry name, converts path, name and
// comment, then calls the engine. lastError is cleared once the archive is known to be open, so it
// describes this call and not an earlier one.
void addFile(ZipArchiveData& d, const AddRequest& r) noexcept {
  if (!d.isOpen || !d.handle) {
    d.lastError = kNotOpen;
    return;
  }
  d.lastError = 0;
  if (!r.source || (r.content && host::byteLength(r.destinationName) == 0)) {
    d.lastError = kNilArgument;
    return;
  }
  // An unreadable folder test counts as "not a folder": opening the path
  // then reports what is wrong with it.
  bool isFolder = false;
  // Callers that set knownFile have just read this same property, so the second host call is
  // spared.
  if (!r.knownFile) items::readBool(r.source, items::folderTestName(), isFolder);
  if (isFolder) {
    d.lastError = kIsFolder;
    return;
  }
  host::String path;
  if (!items::readString(r.source, "NativePath", path)) {
    d.lastError = kNilArgument;
    return;
  }
  host::String sourceName;
  if (!r.content && !items::readString(r.source, "Name", sourceName)) return;

  // AddFileContent takes the entry name from the caller, AddFile from the source's own Name.
  const KSString base = r.content ? r.destinationName : sourceName.get();
  KSString entry = base;
  // Declared outside the if because entry, and for AddFileContent fileName too, may point into it
  // until the engine call returns.
  host::String joined;
  if (host::byteLength(r.directoryPath) > 0) {
    // "docs/" and "a.txt" give "docs/a.txt", while "docs" and "a.txt" give "docsa.txt": the caller
    // supplies the slash.
    joined.reset(host::addStrings(r.directoryPath, base));  // plain concatenation, no separator
    entry = joined.get();
  }
  // The name shown to the progress delegate differs by form. AddFile into "docs/" reports plain
  // "a.txt"; AddFileContent reports the whole entry, such as "docs/b.txt".
  const KSString fileName = r.content ? entry : sourceName.get();

  items::NativePath native;
  host::StringBytes name;
  // The test of entry catches a concatenation that produced no string. It has to come before the
  // conversion that reads entry.
  if (!items::convertPath(path.get(), native) || !entry ||
      !name.convert(entry, KS_ENCODING_UTF8) || name.size() == 0) {
    d.lastError = kConversionFailed;
    return;
  }
  host::StringBytes comment;
  if (const int32_t code = convertComment(r.comment, comment)) {
    d.lastError = code;
    return;
  }
  ProgressContext context{r.progress, nullptr, fileName};
  Progress progress;
  // The invoker is looked up once per file, not once per callback. If none is found, progress.call
  // is not set and the file is added without reports.
  if (r.progress && (context.invoker = host::delegateInvoker(r.progress))) {
    progress.call = reportProgress;
    progress.context = &context;
  }
  if (!AddFileFromPath(*d.handle, static_cast<const char*>(name.data()), name.size(),
                       native.wide(), comment.size() ? comment.data() : nullptr,
                       static_cast<uint16_t>(comment.size()), levelWord(r.method), progress))
    d.lastError = errorCode(*d.handle);
}

// Writes an entry without data under the name exactly as given; no slash is appended here. addItem
// and walkFolder pass paths that already end in one.
void addEmptyDirectory(ZipArchiveData& d, KSString directoryPath, KSString commentText) noexcept {
  host::StringBytes name;
  if (!directoryPath) {
    d.lastError = kNilArgument;
    return;
  }
  if (!name.convert(directoryPath, KS_ENCODING_UTF8)) {
    d.lastError = kConversionFailed;
    return;
  }
  if (name.size() == 0) {
    d.lastError = kNilArgument;
    return;
  }
  host::StringBytes comment;
  if (const int32_t code = convertComment(commentText, comment)) {
    d.lastError = code;
    return;
  }
  d.lastError = 0;
  if (!d.handle) {
    d.lastError = kInvalidParameter;
    return;
  }
  if (!AddEmptyEntry(*d.handle, static_cast<const char*>(name.data()), name.size(),
                     comment.size() ? comment.data() : nullptr,
                     static_cast<uint16_t>(comment.size())))
    d.lastError = errorCode(*d.handle);
}

// Depth first in the host's item order; aliases are skipped, so a tree of
// links cannot make the walk loop.
void walkFolder(ZipArchiveData& d, KSObject folder, KSString directoryPath, KSString slash,
                intptr_t method, KSObject progress) noexcept {
  // directoryPath must already end in a slash, since addFile and the recursion below append names
  // to it directly.
  intptr_t count = 0;
  items::readInteger(folder, "Count", count);  // unreadable: treated as empty
  if (count <= 0) {
    // The name itself is not used; reading it is a condition for writing the entry. Only a folder
    // with no items gets an entry of its own, while others show up through the paths of their
    // files.
    host::String name;
    if (items::readString(folder, "Name", name)) addEmptyDirectory(d, directoryPath, nullptr);
    return;
  }
  const char* folderTest = items::folderTestName();
  // Host items are numbered from 1, so a count of 3 visits 1, 2 and 3.
  for (intptr_t i = 1; i <= count; ++i) {
    host::Object child = items::item(folder, i);
    if (!child) continue;
    // Starts as true and must be read as false: a child whose alias state cannot be read is
    // skipped like an alias.
    bool alias = true;
    bool isFolder = false;
    if (!items::readBool(child.get(), "Alias", alias) || alias ||
        !items::readBool(child.get(), folderTest, isFolder))
      continue;
    if (isFolder) {
      host::String name;
      if (!items::readString(child.get(), "Name", name)) continue;
      // Builds the child's path in two steps: "Top/" and "Sub" give "Top/Sub", then the slash
      // gives "Top/Sub/". A file a.txt inside it is stored as "Top/Sub/a.txt".
      host::String prefix(host::addStrings(directoryPath, name.get()));
      host::String path(host::addStrings(prefix.get(), slash));
      // Each folder level adds one stack frame, whose path string stays alive until the whole
      // subtree is done.
      walkFolder(d, child.get(), path.get(), slash, method, progress);
    } else {
      AddRequest r;
      r.source = child.get();
      r.directoryPath = directoryPath;
      r.method = method;
      r.progress = progress;
      r.knownFile = true;
      addFile(d, r);
      // Gives the host a turn after each file, whether or not it was added. A failed file does not
      // end the walk.
      host::yieldToHost();
    }
  }
}

// Adds a file or a folder. An alias, or an item whose alias or folder test cannot be read, is
// passed over just as it is inside walkFolder.
void addItem(KSObject self, KSObject item, intptr_t method, bool recursive,
             KSObject progress) noexcept {
  ZipArchiveData* d = archiveData(self);
  if (!d) return;
  bool alias = true;
  bool isFolder = false;
  if (!items::readBool(item, "Alias", alias) || alias ||
      !items::readBool(item, items::folderTestName(), isFolder))
    return;
  // A single file goes to the top level of the archive under its own Name, since directoryPath
  // stays null.
  if (!isFolder) {
    AddRequest r;
    r.source = item;
    r.method = method;
    r.progress = progress;
    r.knownFile = true;
    addFile(*d, r);
    return;
  }
  host::String name;
  if (!items::readString(item, "Name", name)) return;
  host::String slash = host::String::build("/", KS_ENCODING_ASCII);
  // The folder's own name starts each path below it: "Photos" becomes "Photos/", and its files
  // become "Photos/a.jpg". Without recursion only the entry "Photos/" is written and the contents
  // are not looked at.
  host::String directoryPath(host::addStrings(name.get(), slash.get()));
  if (recursive)
    walkFolder(*d, item, directoryPath.get(), slash.get(), method, progress);
  else
    addEmptyDirectory(*d, directoryPath.get(), nullptr);
}

// --- The registered entry points -------------------------------------------

void addFile1(KSObject self, KSObject source, KSString comment, intptr_t method,
              KSObject progress) noexcept {
  if (ZipArchiveData* d = archiveData(self)) {
    AddRequest r;
    r.source = source;
    r.comment = comment;
    r.method = method;
    r.progress = progress;
    addFile(*d, r);
  }
}

void addFile2(KSObject self, KSObject source, KSString directoryPath, KSString comment,
              intptr_t method, KSObject progress) noexcept {
  if (ZipArchiveData* d = archiveData(self)) {
    AddRequest r;
    r.source = source;
    r.directoryPath = directoryPath;
    r.comment = comment;
    r.method = method;
    r.progress = progress;
    addFile(*d, r);
  }
}

// Setting content makes addFile use destinationName and never read the source's Name.
void addFileContent1(KSObject self, KSObject source, KSString destinationName, KSString comment,
                     intptr_t method, KSObject progress) noexcept {
  if (ZipArchiveData* d = archiveData(self)) {
    AddRequest r;
    r.source = source;
    r.destinationName = destinationName;
    r.comment = comment;
    r.method = method;
    r.progress = progress;
    r.content = true;
    addFile(*d, r);
  }
}

// Here directoryPath goes in front of destinationName, so "img/" and "b.png" are stored as
// "img/b.png".
void addFileContent2(KSObject self, KSObject source, KSString destinationName,
                     KSString directoryPath, KSString comment, intptr_t method,
                     KSObject progress) noexcept {
  if (ZipArchiveData* d = archiveData(self)) {
    AddRequest r;
    r.source = source;
    r.destinationName = destinationName;
    r.directoryPath = directoryPath;
    r.comment = comment;
    r.method = method;
    r.progress = progress;
    r.content = true;
    addFile(*d, r);
  }
}

// The form without a recursive argument takes the whole tree.
void addItem1(KSObject self, KSObject item, intptr_t method, KSObject progress) noexcept {
  addItem(self, item, method, true, progress);
}

void addEmptyDirectoryEntry(KSObject self, KSString directoryPath, KSString comment) noexcept {
  if (ZipArchiveData* d = archiveData(self)) addEmptyDirectory(*d, directoryPath, comment);
}

// Each declaration string must match its function's parameters after self in order and type; the
// compiler cannot check the text against the function. Forms that share a name, such as the two
// AddFile entries, differ only in their parameter lists.
const KSMethodDefinition writerMethods[] = {
    {host::entry(doNothingConstructor), nullptr, "Constructor()", KS_FLAG_STANDARD},
    {host::entry(createPlain), nullptr, "Create(target as FolderItem)", KS_FLAG_STANDARD},
    {host::entry(create), nullptr, "Create(target as FolderItem,zip64 as Boolean)", KS_FLAG_STANDARD},
    {host::entry(addFile1), nullptr,
     "AddFile(sourceFile as FolderItem,comment as String, compressionMethod as "
     "CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = nil)",
     KS_FLAG_STANDARD},
    {host::entry(addFile2), nullptr,
     "AddFile(sourceFile as FolderItem,directoryPath as String,comment as String, "
     "compressionMethod as CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = "
     "nil)",
     KS_FLAG_STANDARD},
    {host::entry(addFileContent1), nullptr,
     "AddFileContent(sourceFile as FolderItem, destinationName as String,comment as String, "
     "compressionMethod as CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = "
     "nil)",
     KS_FLAG_STANDARD},
    {host::entry(addFileContent2), nullptr,
     "AddFileContent(sourceFile as FolderItem,destinationName as String,directoryPath as "
     "String,comment as String, compressionMethod as CompressionMethodEnum, progress as "
     "ZipArchive.ProgressDelegate = nil)",
     KS_FLAG_STANDARD},
    // Two blanks before "progress": the declaration is registered as published.
    {host::entry(addItem1), nullptr,
     "AddItem(item as FolderItem, compressionMethod as CompressionMethodEnum,  progress as "
     "ZipArchive.ProgressDelegate = nil)",
     KS_FLAG_STANDARD},
    {host::entry(addItem), nullptr,
     "AddItem(item as FolderItem, compressionMethod as CompressionMethodEnum, recursive as "
     "Boolean, progress as ZipArchive.ProgressDelegate = nil)",
     KS_FLAG_STANDARD},
    {host::entry(addEmptyDirectoryEntry), nullptr,
     "AddEmptyDirectory(directoryPath as String,comment as String)", KS_FLAG_STANDARD},
};

// Several names share a value, for example DEFAULT and COMPRESSION_6. The list does not limit what
// arrives: levelWord passes any number that fits 32 bits on to the engine.
const char* const compressionEntries[] = {
    "COMPRESSION_0 = 0",
    "COMPRESSION_1 = 1",
    "COMPRESSION_2 = 2",
    "COMPRESSION_3 = 3",
    "COMPRESSION_4 = 4",
    "COMPRESSION_5 = 5",
    "COMPRESSION_6 = 6",
    "COMPRESSION_7 = 7",
    "COMPRESSION_8 = 8",
    "COMPRESSION_9 = 9",
    "COMPRESSION_LESS_COMPATIBLE_10 = 10",
    "NO_COMPRESSION = 0",
    "BEST_SPEED = 1",
    "BEST_COMPATIBLE_COMPRESSION = 9",
    "BEST_COMPRESSION_BUT_LESSCOMPATIBLE = 10",
    "DEFAULT = 6",
};

// The entry count comes from the array, so a new constant needs only its own line above.
const KSEnumDefinition writerEnums[] = {
    {"CompressionMethodEnum", "Integer", KS_FLAG_ENUM, compressionEntries,
     static_cast<uint32_t>(std::size(compressionEntries))},
};

// The writer has no fields of its own; the host is given a one-byte block.
struct ZipArchiveWriterData {
  uint8_t unused;
};

}  // namespace

// Sits outside the unnamed namespace so that other source files can refer to it. The state the
// methods work on is the ZipArchiveData reached through archiveData, not the block sized here.
KSClassDefinition zipArchiveWriterClass = {
    .version = KS_PLUGIN_STRUCTURE_VERSION,
    .name = "ZipArchiveWriter",
    .superName = "ZipArchive",
    .dataSize = sizeof(ZipArchiveWriterData),
    .initializer = writerInit,
    .finalizer = writerFinal,
    .methods = writerMethods,
    .methodCount = std::size(writerMethods),
    .interfaces = "",
    .enums = writerEnums,
    .enumCount = std::size(writerEnums),
};

}  // namespace ks::zip::plugin
