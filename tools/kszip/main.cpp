// kszip: the ZIP plugin from the command line. Every operation is a call of a
// registered member through the stand-in host, as Xojo code would make it, so
// what the tool shows is what the plugin does.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "console.h"
#include "files.h"
#include "host_session.h"
#include "ks/standin/host.h"
#include "ks/zip/error_codes.h"
#include "text.h"

namespace fs = std::filesystem;
using ks::standin::Host;
using ks::standin::Ref;
using ks::standin::Str;
namespace tools = ks::tools;

namespace {

using tools::kExitFailed;
using tools::kExitOk;
using tools::kExitUsage;


// The declarations exactly as the plugin registers them.
constexpr const char* kConstructor = "Constructor()";
constexpr const char* kCreate = "Create(target as FolderItem,zip64 as Boolean)";
constexpr const char* kAddItem =
    "AddItem(item as FolderItem, compressionMethod as CompressionMethodEnum,  progress as "
    "ZipArchive.ProgressDelegate = nil)";
constexpr const char* kAddItemRecursive =
    "AddItem(item as FolderItem, compressionMethod as CompressionMethodEnum, recursive as "
    "Boolean, progress as ZipArchive.ProgressDelegate = nil)";
constexpr const char* kAddEmptyDirectory = "AddEmptyDirectory(directoryPath as String,comment as String)";
constexpr const char* kClose = "Close()";
constexpr const char* kOpen = "Open(source as FolderItem)";
constexpr const char* kGetArchiveWriter = "GetArchiveWriter() as ZipArchiveWriter";
constexpr const char* kEntryAt = "EntryAt(index as UInt32) as ZipEntry";
constexpr const char* kEntryName = "EntryName(index as UInt32) as String";
constexpr const char* kExtractAll = "ExtractAll(destination as FolderItem)";
constexpr const char* kExtractFromEntryIndex =
    "ExtractFromEntryIndex(index as UInt32,destination as FolderItem)";
constexpr const char* kExtractToString = "ExtractFileToStringFromEntryIndex(index as UInt32) as String";
constexpr const char* kExtractToFile = "ExtractToFile(index as UInt32,destination as FolderItem)";

constexpr const char* kReaderClass = "KestrunZipArchives.ZipArchiveReader";
constexpr const char* kWriterClass = "KestrunZipArchives.ZipArchiveWriter";

constexpr const char* kUsageText =
    "usage:\n"
    "  kszip create [--zip64] [--level N] [--no-recursive] [--progress] ARCHIVE ITEM...\n"
    "  kszip add [--level N] [--no-recursive] [--progress] ARCHIVE ITEM...\n"
    "  kszip mkdir ARCHIVE NAME [COMMENT]\n"
    "  kszip list [--json] ARCHIVE\n"
    "  kszip extract ARCHIVE DEST\n"
    "  kszip extract-entry ARCHIVE INDEX DEST\n"
    "  kszip cat ARCHIVE INDEX\n"
    "  kszip extract-to-file ARCHIVE INDEX FILE\n"
    "common options: --plugins DIR (default $KS_PLUGIN_DIR or the build's plugin folder),\n"
    "  --check-leaks (exit 70 when the host still holds objects or strings at the end)\n"
    "exit status: 0 success, 1 failure (LastError on standard error), 2 usage,\n"
    "  128+N after signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP): the file being\n"
    "  added is dropped and the archive closed\n";

struct Options {
  std::string command;
  bool zip64 = false;
  intptr_t level = 6;
  bool recursive = true;
  bool json = false;
  bool progress = false;
  bool checkLeaks = false;
  fs::path plugins;
  std::vector<std::string> args;
};

int usage(const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "kszip: %s\n", message.c_str());
  std::fputs(kUsageText, stderr);
  return kExitUsage;
}

// A name or path for a message: quoted, with control bytes, quotes and
// backslashes escaped and invalid UTF-8 replaced.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char ch : tools::printable(tools::sanitizeUtf8(text))) {
    if (ch == '"') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// What a failed call was doing, for its message: "opening \"a.zip\"", and
// the files it opened and wrote, whose state gives the system's reason.
struct Doing {
  std::string what;
  fs::path opened;  // read or created, as `access` says
  tools::FileAccess access = tools::FileAccess::Read;
  fs::path written;  // empty: the opened file
};

// "kszip: WHAT: LastError N: MEANING (REASON)". The plugin gives only the
// code; for a file the system refused, the reason is read off the file.
int reportLastError(intptr_t code, const Doing& doing) {
  std::string reason;
  const fs::path& written = doing.written.empty() ? doing.opened : doing.written;
  switch (code) {
    case 17:  // opening
    case 23:  // its status
    case 20:  // reading
      if (!doing.opened.empty() && (code != 20 || doing.access == tools::FileAccess::Read))
        reason = tools::failureReason(doing.opened, doing.access);
      break;
    case 19:  // writing
    case 21:  // flushing or closing
    case 31:  // writing extracted data
      if (!written.empty()) reason = tools::failureReason(written, tools::FileAccess::Write);
      break;
    default:
      break;
  }
  std::fprintf(stderr, "kszip: %s: LastError %lld: %s%s%s%s\n", doing.what.c_str(),
               static_cast<long long>(code), ks::zip::errorMeaning(int32_t(code)),
               reason.empty() ? "" : " (", reason.c_str(), reason.empty() ? "" : ")");
  return kExitFailed;
}

// Which options each command takes; anything else is a usage error.
bool takes(std::string_view command, std::string_view option) {
  bool adds = command == "create" || command == "add";
  if (option == "--plugins" || option == "--check-leaks") return true;
  if (option == "--zip64") return command == "create";
  if (option == "--level" || option == "--no-recursive" || option == "--progress") return adds;
  if (option == "--json") return command == "list";
  return false;
}

std::optional<Options> parse(int argc, char** argv, int& exitCode) {
  Options o;
  if (argc < 2) {
    exitCode = usage("");
    return std::nullopt;
  }
  o.command = argv[1];
  if (o.command == "--help" || o.command == "-h" || o.command == "help") {
    std::fputs(kUsageText, stdout);
    exitCode = kExitOk;
    return std::nullopt;
  }
  static const char* commands[] = {"create", "add", "mkdir", "list", "extract", "extract-entry",
                                   "cat", "extract-to-file"};
  bool known = false;
  for (const char* c : commands) known = known || o.command == c;
  if (!known) {
    exitCode = usage("unknown command '" + o.command + "'");
    return std::nullopt;
  }
  o.plugins = tools::pluginDir();
  bool optionsEnd = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (optionsEnd || a.size() < 2 || a[0] != '-' || a == "-") {
      o.args.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnd = true;
      continue;
    }
    if (!takes(o.command, a)) {
      exitCode = usage("'" + o.command + "' has no option " + a);
      return std::nullopt;
    }
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--zip64") {
      o.zip64 = true;
    } else if (a == "--no-recursive") {
      o.recursive = false;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--progress") {
      o.progress = true;
    } else if (a == "--check-leaks") {
      o.checkLeaks = true;
    } else if (a == "--plugins") {
      const char* v = value();
      if (!v) {
        exitCode = usage("--plugins needs a folder");
        return std::nullopt;
      }
      o.plugins = tools::utf8Path(v);
    } else if (a == "--level") {
      // Handed to the plugin unchanged: it decides what a level means.
      const char* v = value();
      auto n = v ? tools::parseInt(v) : std::nullopt;
      if (!n || *n < INT32_MIN || *n > INT32_MAX) {
        exitCode = usage("--level needs an integer");
        return std::nullopt;
      }
      o.level = intptr_t(*n);
    }
  }
  size_t need = 0, most = 0;
  if (o.command == "create" || o.command == "add") need = 2, most = SIZE_MAX;
  else if (o.command == "mkdir") need = 2, most = 3;
  else if (o.command == "list") need = most = 1;
  else if (o.command == "extract" || o.command == "cat") need = most = 2;
  else need = most = 3;
  if (o.args.size() < need || o.args.size() > most) {
    exitCode = usage("wrong number of arguments for '" + o.command + "'");
    return std::nullopt;
  }
  return o;
}

// A FolderItem's Name is the last path component, so "tree/" and "." are
// turned into the folder's own name before they reach the plugin.
fs::path itemPath(const std::string& text) {
  std::error_code ec;
  fs::path p = fs::absolute(tools::utf8Path(text), ec).lexically_normal();
  if (ec) p = tools::utf8Path(text);
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

class Session {
 public:
  explicit Session(const Options& o) : o_(o) {}

  int run() {
    if (!tools::loadPlugins(host_, o_.plugins, {KS_ZIP_PLUGIN_FILE}, "kszip")) return kExitFailed;
    const int rc = dispatch();
    return o_.checkLeaks ? tools::leakStatus(host_, "kszip", rc) : rc;
  }

 private:
  int dispatch() {
    const std::string& c = o_.command;
    if (c == "create") return create();
    if (c == "add") return add();
    if (c == "mkdir") return mkdir();
    if (c == "list") return list();
    return extract();
  }

  intptr_t lastError(const Ref& archive) { return host_.get<intptr_t>(archive, "LastError"); }

  const std::string& archiveArg() const { return o_.args[0]; }
  fs::path archivePath() const { return tools::utf8Path(o_.args[0]); }

  Doing opening() const {
    return {"opening " + quote(archiveArg()), archivePath(), tools::FileAccess::Read, {}};
  }
  Doing closing() const {
    return {"closing " + quote(archiveArg()), archivePath(), tools::FileAccess::Write, {}};
  }

  // "entry 3 \"docs/report.txt\"", the name as the archive gives it.
  std::string entryText(const Ref& reader, uint32_t index) {
    Str name = host_.call<Str>(reader, kEntryName, index);
    return "entry " + std::to_string(index) + " " + quote(name ? name.bytes() : std::string());
  }

  // Where the walk puts an entry below `dest`: its name's fields at "/",
  // empty ones skipped, as the plugin walks them.
  fs::path entryTarget(const Ref& reader, uint32_t index, const fs::path& dest) {
    Str name = host_.call<Str>(reader, kEntryName, index);
    fs::path target = dest;
    const std::string bytes = name ? name.bytes() : std::string();
    std::string_view rest = bytes;
    while (!rest.empty()) {
      size_t at = rest.find('/');
      if (at != 0) target /= std::string(rest.substr(0, at));
      if (at == std::string_view::npos) break;
      rest.remove_prefix(at + 1);
    }
    return target;
  }

  Ref newObject(const char* className) {
    Ref o = host_.create(className);
    if (o) host_.call(o, kConstructor);
    return o;
  }

  // Whether `path` lies below `folder` (both canonical).
  static bool holds(const fs::path& folder, const fs::path& path) {
    if (folder.empty() || path.empty()) return false;
    auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end() && rest != path.end();
  }

  bool checkItems(const std::vector<std::string>& items) {
    std::error_code ec;
    const fs::path archive = fs::weakly_canonical(itemPath(o_.args[0]), ec);
    for (const std::string& item : items) {
      // The walk would read the archive while it is being written.
      fs::path root = fs::weakly_canonical(itemPath(item), ec);
      bool alias = fs::is_symlink(fs::symlink_status(itemPath(item), ec));
      if (!alias && (root == archive || (o_.recursive && holds(root, archive)))) {
        std::fprintf(stderr, "kszip: %s holds the archive itself\n", item.c_str());
        return false;
      }
      if (!fs::exists(fs::symlink_status(itemPath(item), ec))) {
        std::fprintf(stderr, "kszip: %s: no such file or folder\n", item.c_str());
        return false;
      }
      // Opening a FIFO for reading waits for a writer, so the add would
      // hang; such files are refused before anything is written. A hard
      // link to the archive would be read while the archive is written.
      auto special = [](const fs::file_status& s) {
        return !fs::is_regular_file(s) && !fs::is_directory(s) && !fs::is_symlink(s);
      };
      root = itemPath(item);
      std::vector<fs::path> found, archives;
      auto look = [&](const fs::path& p, const fs::file_status& s) {
        if (special(s)) found.push_back(p);
        else if (fs::is_regular_file(s) && isTheArchive(p)) archives.push_back(p);
      };
      look(root, fs::symlink_status(root, ec));
      if (o_.recursive && fs::is_directory(fs::symlink_status(root, ec)))
        for (auto it = fs::recursive_directory_iterator(root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
          look(it->path(), it->symlink_status(ec));
      for (const fs::path& p : found)
        std::fprintf(stderr, "kszip: %s is not a regular file or folder (FIFO, socket or device)\n",
                     tools::pathText(p).c_str());
      for (const fs::path& p : archives)
        std::fprintf(stderr, "kszip: %s is the archive itself (the same file by another name)\n",
                     quote(tools::pathText(p)).c_str());
      if (!found.empty() || !archives.empty()) return false;
    }
    return true;
  }

  // Whether `path` is the archive's own file, whatever the names: a link or
  // a hard link to it is the same file.
  bool isTheArchive(const fs::path& path) const {
    const auto archive = tools::fileIdentity(itemPath(o_.args[0]));
    return archive && tools::fileIdentity(path) == archive;
  }

  // AddItem for every item through one progress delegate; stops at the first
  // failure or at Ctrl-C. The caller closes the writer either way.
  intptr_t addItems(const Ref& writer, const std::vector<std::string>& items) {
    bool draw = o_.progress || tools::stderrIsTerminal();
    tools::ProgressBar bar(tools::stderrIsTerminal());
    // The delegate is always passed: it is also how Ctrl-C cancels a file.
    Ref progress = host_.progressDelegate(
        [&](std::string_view fileName, uint64_t current, uint64_t total, bool& cancel) {
          if (draw) bar.update(fileName, current, total);
          if (tools::interrupted()) cancel = true;
        });
    intptr_t err = 0;
    for (const std::string& item : items) {
      std::error_code ec;
      if (fs::is_symlink(fs::symlink_status(itemPath(item), ec)))
        std::fprintf(stderr, "kszip: %s is a symbolic link; AddItem adds nothing for an alias\n",
                     item.c_str());
      Ref folderItem = host_.folderItem(itemPath(item));
      intptr_t before = host_.get<intptr_t>(writer, "EntryCount");
      if (o_.recursive)
        host_.call(writer, kAddItem, folderItem, o_.level, progress);
      else
        host_.call(writer, kAddItemRecursive, folderItem, o_.level, false, progress);
      err = lastError(writer);
      if (tools::interrupted()) break;
      if (err != 0) failedItem_ = item;
      if (!allFilesAdded(writer, item, before, err)) incomplete_ = true;
      if (err != 0 || incomplete_) break;
    }
    bar.finish();
    return err;
  }

  // LastError after a folder walk tells only how the last file went, so a
  // file that failed earlier would go unnoticed: the entries the walk made
  // are checked against the files on disk.
  bool allFilesAdded(const Ref& writer, const std::string& item, intptr_t before, intptr_t err) {
    fs::path root = itemPath(item);
    std::error_code ec;
    std::map<std::string, fs::path> expected;  // entry name -> file
    auto st = fs::symlink_status(root, ec);
    if (fs::is_symlink(st)) return true;
    if (!fs::is_directory(st)) {
      expected.emplace(tools::pathText(root.filename()), root);
    } else if (o_.recursive) {
      std::string top = tools::pathText(root.filename()) + "/";
      for (auto it = fs::recursive_directory_iterator(root, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        auto s = it->symlink_status(ec);
        if (!fs::is_directory(s) && !fs::is_symlink(s))
          expected.emplace(top + tools::pathText(it->path().lexically_relative(root), true),
                           it->path());
      }
    }
    intptr_t after = host_.get<intptr_t>(writer, "EntryCount");
    for (intptr_t i = before; i < after; ++i) {
      Str name = host_.call<Str>(writer, kEntryName, uint32_t(i));
      if (name) expected.erase(name.bytes());
    }
    if (expected.empty()) return true;
    // A single file's failure is the LastError message itself.
    if (err != 0 && !fs::is_directory(st)) return false;
    size_t shown = 0;
    for (const auto& [name, file] : expected) {
      if (++shown > 10) break;
      // The walk says nothing of why: the file itself may.
      std::string reason = tools::failureReason(file, tools::FileAccess::Read);
      std::fprintf(stderr, "kszip: not added: %s (%s%s%s)\n", quote(name).c_str(),
                   quote(tools::pathText(file)).c_str(), reason.empty() ? "" : ": ",
                   reason.c_str());
    }
    if (err == 0)
      std::fprintf(stderr,
                   "kszip: %zu file(s) under %s were not added, although LastError is 0 (it "
                   "holds only the last file's outcome)\n",
                   expected.size(), quote(item).c_str());
    return false;
  }

  // Close writes the central directory and end records; LastError after it
  // is their outcome, and without them no tool can read the archive.
  intptr_t closeWriter(const Ref& writer) {
    host_.call(writer, kClose);
    return lastError(writer);
  }

  int finishAdding(const Ref& writer, intptr_t err) {
    // The adds' outcome is read before Close, which replaces it.
    const intptr_t closeErr = closeWriter(writer);
    if (closeErr != 0) reportLastError(closeErr, closing());
    if (tools::interrupted()) {
      if (closeErr == 0)
        std::fprintf(stderr, "kszip: interrupted: the file being added was dropped, the archive "
                             "closed with the entries before it\n");
      return tools::interruptedExitStatus();
    }
    if (err != 0) return reportLastError(err, adding(failedItem_));
    return incomplete_ || closeErr != 0 ? kExitFailed : kExitOk;
  }

  // A file item's own state can tell why it was not read; a folder's cannot.
  Doing adding(const std::string& item) const {
    Doing d{"adding " + quote(item) + " to " + quote(archiveArg()), {}, tools::FileAccess::Read,
            archivePath()};
    std::error_code ec;
    if (!fs::is_directory(itemPath(item), ec)) d.opened = itemPath(item);
    return d;
  }

  int create() {
    std::vector<std::string> items(o_.args.begin() + 1, o_.args.end());
    // Before Create, which empties an existing archive file at once.
    if (!checkItems(items)) return kExitFailed;
    Ref writer = newObject(kWriterClass);
    host_.call(writer, kCreate, host_.folderItem(itemPath(o_.args[0])), o_.zip64);
    if (intptr_t err = lastError(writer); err != 0)
      return reportLastError(
          err, {"creating " + quote(archiveArg()), archivePath(), tools::FileAccess::Create, {}});
    return finishAdding(writer, addItems(writer, items));
  }

  // Open, then GetArchiveWriter: the way Xojo code appends to an archive.
  Ref openForAppend(Ref& reader, int& rc) {
    reader = newObject(kReaderClass);
    host_.call(reader, kOpen, host_.folderItem(itemPath(o_.args[0])));
    if (intptr_t err = lastError(reader); err != 0) {
      rc = reportLastError(err, opening());
      return {};
    }
    Ref writer = host_.call<Ref>(reader, kGetArchiveWriter);
    if (!writer) {
      intptr_t err = lastError(reader);
      if (err != 0)
        rc = reportLastError(err, {"opening " + quote(archiveArg()) + " to append to it",
                                   archivePath(), tools::FileAccess::Create, {}});
      else {
        std::fprintf(stderr, "kszip: GetArchiveWriter gave nil\n");
        rc = kExitFailed;
      }
    }
    return writer;
  }

  int add() {
    std::vector<std::string> items(o_.args.begin() + 1, o_.args.end());
    if (!checkItems(items)) return kExitFailed;
    Ref reader;
    int rc = kExitOk;
    Ref writer = openForAppend(reader, rc);
    if (!writer) return rc;
    return finishAdding(writer, addItems(writer, items));
  }

  int mkdir() {
    Ref reader;
    int rc = kExitOk;
    Ref writer = openForAppend(reader, rc);
    if (!writer) return rc;
    Str name = host_.string(o_.args[1]);
    if (o_.args.size() > 2)
      host_.call(writer, kAddEmptyDirectory, name, host_.string(o_.args[2]));
    else
      host_.call(writer, kAddEmptyDirectory, name, nullptr);
    intptr_t err = lastError(writer);
    const intptr_t closeErr = closeWriter(writer);
    if (err != 0)
      return reportLastError(err, {"adding the folder entry " + quote(o_.args[1]) + " to " +
                                       quote(archiveArg()),
                                   {}, tools::FileAccess::Read, archivePath()});
    if (closeErr != 0) return reportLastError(closeErr, closing());
    // A signal waited until the archive was closed: the entry is in it.
    if (tools::interrupted()) {
      std::fprintf(stderr, "kszip: interrupted: the folder entry was added and the archive closed\n");
      return tools::interruptedExitStatus();
    }
    return kExitOk;
  }

  Ref openReader(int& rc) {
    Ref reader = newObject(kReaderClass);
    host_.call(reader, kOpen, host_.folderItem(itemPath(o_.args[0])));
    if (intptr_t err = lastError(reader); err != 0) {
      rc = reportLastError(err, opening());
      return {};
    }
    return reader;
  }

  static std::string bytesOf(const Str& s) { return s ? s.bytes() : std::string(); }

  int list() {
    Ref reader = newObject(kReaderClass);
    host_.call(reader, kOpen, host_.folderItem(itemPath(o_.args[0])));
    intptr_t openError = lastError(reader);
    bool open = host_.get<bool>(reader, "IsOpen");
    // EntryCount on a closed archive would replace Open's code with -1.
    intptr_t count = open ? host_.get<intptr_t>(reader, "EntryCount") : 0;
    intptr_t err = openError;
    Doing doing = opening();
    for (intptr_t i = 0; open && i < count; ++i) {
      auto index = uint32_t(i);
      std::string name = bytesOf(host_.call<Str>(reader, kEntryName, index));
      Ref entry = host_.call<Ref>(reader, kEntryAt, index);
      if (o_.json) printJsonEntry(index, name, entry);
      else printTextEntry(index, name, entry);
      err = lastError(reader);
      if (err != 0) {
        doing = {"listing " + entryText(reader, index) + " of " + quote(archiveArg()),
                 archivePath(), tools::FileAccess::Read, {}};
        break;
      }
    }
    bool zip64 = host_.get<bool>(reader, "IsZip64");
    if (o_.json) {
      std::printf("{\"entryCount\": %lld, \"isZip64\": %s, \"isOpen\": %s, \"lastError\": %lld}\n",
                  static_cast<long long>(count), zip64 ? "true" : "false", open ? "true" : "false",
                  static_cast<long long>(err));
    }
    if (open) host_.call(reader, kClose);
    return err == 0 ? kExitOk : reportLastError(err, doing);
  }

  struct EntryFields {
    bool isDirectory, encrypted, supported;
    uint16_t method;
    uint32_t crc32;
    uint64_t compressedSize, uncompressedSize, localHeaderOffset, centralDirectoryOffset;
    std::string comment;
  };

  EntryFields fields(const Ref& entry) {
    EntryFields f;
    f.isDirectory = host_.get<bool>(entry, "IsDirectory");
    f.method = host_.get<uint16_t>(entry, "CompressionMethod");
    f.crc32 = host_.get<uint32_t>(entry, "CRC32");
    f.compressedSize = host_.get<uint64_t>(entry, "CompressedSize");
    f.uncompressedSize = host_.get<uint64_t>(entry, "UncompressedSize");
    f.encrypted = host_.get<bool>(entry, "Encrypted");
    f.supported = host_.get<bool>(entry, "Supported");
    f.localHeaderOffset = host_.get<uint64_t>(entry, "LocalHeaderOffset");
    f.centralDirectoryOffset = host_.get<uint64_t>(entry, "CentralDirectoryOffset");
    f.comment = bytesOf(host_.get<Str>(entry, "Comment"));
    return f;
  }

  void printTextEntry(uint32_t index, const std::string& name, const Ref& entry) {
    std::string shown = tools::printable(tools::sanitizeUtf8(name));
    if (!entry) {
      std::printf("%u\t%s\t?\n", index, shown.c_str());
      return;
    }
    EntryFields f = fields(entry);
    auto yes = [](bool b) { return b ? "true" : "false"; };
    std::printf("%u\t%s\t%s\t%u\t%08x\t%llu\t%llu\t%s\t%s\t%llu\t%s\n", index, shown.c_str(),
                yes(f.isDirectory), unsigned(f.method), f.crc32,
                static_cast<unsigned long long>(f.compressedSize),
                static_cast<unsigned long long>(f.uncompressedSize), yes(f.encrypted),
                yes(f.supported), static_cast<unsigned long long>(f.localHeaderOffset),
                tools::printable(tools::sanitizeUtf8(f.comment)).c_str());
  }

  void printJsonEntry(uint32_t index, const std::string& name, const Ref& entry) {
    std::string line = "{\"index\": " + std::to_string(index) +
                       ", \"name\": " + tools::jsonString(tools::sanitizeUtf8(name));
    if (!entry) {
      // The entry cannot be described: only its name is known.
      line += ", \"isDirectory\": null, \"method\": null, \"crc32\": null, "
              "\"compressedSize\": null, \"uncompressedSize\": null, \"encrypted\": null, "
              "\"supported\": null, \"localHeaderOffset\": null, "
              "\"centralDirectoryOffset\": null, \"comment\": null, \"nameHex\": " +
              tools::jsonString(tools::hexBytes(name)) + ", \"commentHex\": null}";
      std::printf("%s\n", line.c_str());
      return;
    }
    EntryFields f = fields(entry);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", f.crc32);
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    line += ", \"isDirectory\": " + b(f.isDirectory) + ", \"method\": " + std::to_string(f.method) +
            ", \"crc32\": \"" + crc + "\", \"compressedSize\": " +
            std::to_string(f.compressedSize) +
            ", \"uncompressedSize\": " + std::to_string(f.uncompressedSize) +
            ", \"encrypted\": " + b(f.encrypted) + ", \"supported\": " + b(f.supported) +
            ", \"localHeaderOffset\": " + std::to_string(f.localHeaderOffset) +
            ", \"centralDirectoryOffset\": " + std::to_string(f.centralDirectoryOffset) +
            ", \"comment\": " + tools::jsonString(tools::sanitizeUtf8(f.comment)) +
            ", \"nameHex\": " + tools::jsonString(tools::hexBytes(name)) +
            ", \"commentHex\": " + tools::jsonString(tools::hexBytes(f.comment)) + "}";
    std::printf("%s\n", line.c_str());
  }

  int extract() {
    const std::string& c = o_.command;
    std::optional<uint32_t> index;
    if (c != "extract") {
      index = tools::parseUInt32(o_.args[1]);
      if (!index) return usage("INDEX must be an entry index from 0");
    }
    // Extracting into the archive's own file would empty it before it is read.
    const fs::path target = c == "extract-to-file" ? itemPath(o_.args[2]) : fs::path();
    if (!target.empty() && isTheArchive(target)) {
      std::fprintf(stderr, "kszip: %s is the archive itself; extracting into it would destroy it\n",
                   quote(o_.args[2]).c_str());
      return kExitFailed;
    }
    int rc = kExitOk;
    Ref reader = openReader(rc);
    if (!reader) return rc;
    if (index) {
      // ExtractFromEntryIndex does nothing at all for an index out of range;
      // a user asking for a missing entry should hear about it.
      intptr_t count = host_.get<intptr_t>(reader, "EntryCount");
      if (intptr_t(*index) >= count) {
        std::fprintf(stderr, "kszip: entry %u does not exist (the archive has %lld entries)\n",
                     *index, static_cast<long long>(count));
        return kExitFailed;
      }
    }
    // Described only after LastError is read: EntryName would reset it.
    std::function<Doing()> doing;
    if (c == "extract") {
      fs::path dest = itemPath(o_.args[1]);
      if (!makeFolder(dest)) return kExitFailed;
      // ExtractAll yields to the host after each entry it finished, so the
      // yields counted tell which entry failed.
      const int64_t yields = host_.yieldCount();
      host_.call(reader, kExtractAll, host_.folderItem(dest));
      const auto failed = uint32_t(host_.yieldCount() - yields);
      doing = [&, failed] { return extracting(reader, failed, o_.args[1]); };
    } else if (c == "extract-entry") {
      fs::path dest = itemPath(o_.args[2]);
      if (!makeFolder(dest)) return kExitFailed;
      host_.call(reader, kExtractFromEntryIndex, *index, host_.folderItem(dest));
      doing = [&] { return extracting(reader, *index, o_.args[2]); };
    } else if (c == "extract-to-file") {
      host_.call(reader, kExtractToFile, *index, host_.folderItem(target));
      doing = [&] {
        return Doing{"extracting " + entryText(reader, *index) + " to " + quote(o_.args[2]),
                     tools::utf8Path(o_.args[2]), tools::FileAccess::Create, {}};
      };
    } else {
      Str content = host_.call<Str>(reader, kExtractToString, *index);
      intptr_t err = lastError(reader);
      if (err != 0 || !content)
        return err != 0 ? reportLastError(err, {"reading " + entryText(reader, *index) + " of " +
                                                    quote(archiveArg()),
                                                archivePath(), tools::FileAccess::Read, {}})
                        : kExitFailed;
      // A failed write is reported when standard output is closed.
      std::string bytes = content.bytes();
      std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
    intptr_t err = lastError(reader);
    if (err != 0) reportLastError(err, doing ? doing() : opening());
    host_.call(reader, kClose);
    return err == 0 ? kExitOk : kExitFailed;
  }

  // Extracting entry `index` below the folder `dest` (as the user wrote it).
  Doing extracting(const Ref& reader, uint32_t index, const std::string& dest) {
    if (intptr_t(index) >= host_.get<intptr_t>(reader, "EntryCount"))
      return {"extracting " + quote(archiveArg()) + " to " + quote(dest), tools::utf8Path(dest),
              tools::FileAccess::Create, {}};
    const fs::path target = entryTarget(reader, index, tools::utf8Path(dest));
    return {"extracting " + entryText(reader, index) + " to " + quote(tools::pathText(target)),
            target, tools::FileAccess::Create, {}};
  }

  // The destination folder is made when missing, as unzip -d does; the plugin
  // only creates folders below it.
  static bool makeFolder(const fs::path& dest) {
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec || !fs::is_directory(dest)) {
      std::fprintf(stderr, "kszip: cannot make folder %s: %s\n", tools::pathText(dest).c_str(),
                   ec ? ec.message().c_str() : "not a folder");
      return false;
    }
    return true;
  }

  const Options& o_;
  bool incomplete_ = false;  // a walk left files out
  std::string failedItem_;   // the item whose add set LastError
  Host host_;  // every Ref is a local of a method above, gone before the host
};

int runSession(const Options& options) {
  // Commands that write an archive close it properly on Ctrl-C, SIGTERM and
  // SIGHUP (an add cancels its file); elsewhere they end the tool at once.
  if (options.command == "create" || options.command == "add" || options.command == "mkdir")
    tools::installInterruptFlag();
  try {
    Session session(options);
    return session.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kszip: internal error: %s\n", e.what());
    return kExitFailed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  tools::useBinaryStdout();
  std::vector<std::string> args = tools::utf8Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  int exitCode = kExitOk;
  std::optional<Options> options = parse(int(args.size()), pointers.data(), exitCode);
  if (options) exitCode = runSession(*options);
  if (!tools::closeStdout("kszip") && exitCode == kExitOk) exitCode = kExitFailed;
  return exitCode;
}
