// kszip: the ZIP plugin from the command line. Every operation is a call of a
// registered member through the stand-in host, as Xojo code would make it, so
// what the tool shows is what the plugin does.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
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
constexpr const char* kAddFileIn =
    "AddFile(sourceFile as FolderItem,directoryPath as String,comment as String, "
    "compressionMethod as CompressionMethodEnum, progress as ZipArchive.ProgressDelegate = nil)";
constexpr const char* kAddEmptyDirectory = "AddEmptyDirectory(directoryPath as String,comment as String)";
constexpr const char* kClose = "Close()";
constexpr const char* kOpen = "Open(source as FolderItem)";
constexpr const char* kGetArchiveWriter = "GetArchiveWriter() as ZipArchiveWriter";
constexpr const char* kEntryAt = "EntryAt(index as UInt32) as ZipEntry";
constexpr const char* kEntryName = "EntryName(index as UInt32) as String";
constexpr const char* kEntryIsDirectory = "EntryIsDirectory(index as UInt32) as Boolean";
constexpr const char* kExtractAll = "ExtractAll(destination as FolderItem)";
constexpr const char* kExtractFromEntryIndex =
    "ExtractFromEntryIndex(index as UInt32,destination as FolderItem)";
constexpr const char* kExtractToString = "ExtractFileToStringFromEntryIndex(index as UInt32) as String";
constexpr const char* kExtractToFile = "ExtractToFile(index as UInt32,destination as FolderItem)";

constexpr const char* kItem = "Item(index as Integer) as FolderItem";

constexpr const char* kReaderClass = "KestrunZipArchives.ZipArchiveReader";
constexpr const char* kWriterClass = "KestrunZipArchives.ZipArchiveWriter";

constexpr const char* kUsageText =
    "usage:\n"
    "  kszip create [--zip64] [--level N] [--no-recursive] [--progress] ARCHIVE ITEM...\n"
    "  kszip add [--level N] [--no-recursive] [--progress] ARCHIVE ITEM...\n"
    "  kszip mkdir ARCHIVE NAME [COMMENT]\n"
    "  kszip list [--json] ARCHIVE\n"
    "  kszip extract [--keep-existing] ARCHIVE DEST\n"
    "  kszip extract-entry [--keep-existing] ARCHIVE INDEX DEST\n"
    "  kszip cat ARCHIVE INDEX\n"
    "  kszip extract-to-file ARCHIVE INDEX FILE\n"
    "common options: --plugins DIR (default $KS_PLUGIN_DIR or the build's plugin folder),\n"
    "  --check-leaks (exit 70 when the host still holds objects or strings at the end)\n"
    "extract and extract-entry never overwrite a file: an entry whose file is already\n"
    "  there is named and the run fails, unless --keep-existing says to keep such files\n"
    "exit status: 0 success, 1 failure (LastError on standard error), 2 usage,\n"
    "  128+N after signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP): the file being\n"
    "  added is dropped, nothing more is added and the archive closed; further\n"
    "  signals do not end the tool before the archive is closed\n";

struct Options {
  std::string command;
  bool zip64 = false;
  intptr_t level = 6;
  bool recursive = true;
  bool json = false;
  bool progress = false;
  bool checkLeaks = false;
  bool keepExisting = false;
  fs::path plugins;
  std::vector<std::string> args;
};

int usage(const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "kszip: %s\n", message.c_str());
  std::fputs(kUsageText, stderr);
  return kExitUsage;
}

// A name or path for a message: quoted, with control bytes, quotes and
// backslashes escaped, invalid UTF-8 replaced and a long one cut to its
// start and end.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char ch : tools::shown(text)) {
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

// A failed call as it is reported: "kszip: WHAT: LastError N: MEANING
// (REASON)". The plugin gives only the code; for a file the system refused,
// the reason is read off the file, so a failure is described when the call
// failed, before anything else (a Close that undoes an append) changes it.
struct Failure {
  intptr_t code = 0;
  std::string what, meaning;  // the meaning with the system's reason
  bool archiveWrite = false;  // the archive's own file could not be written
};

Failure failure(intptr_t code, const Doing& doing) {
  Failure f{code, doing.what, ks::zip::errorMeaning(int32_t(code))};
  std::string reason;
  const fs::path& written = doing.written.empty() ? doing.opened : doing.written;
  switch (code) {
    case 20:  // reading; also a failed write of stored data
    case 12:  // compressing; also a failed write of compressed data
      // The engine gives these codes for a failed write of the entry's data
      // too: a file too large or a full disk where the archive is says so.
      if (!doing.written.empty()) reason = tools::failureReason(written, tools::FileAccess::Write);
      if (!reason.empty()) {
        f.meaning = code == 20 ? "writing the stored data to the archive failed"
                               : "writing the compressed data to the archive failed";
        f.archiveWrite = true;
        break;
      }
      if (code == 20 && !doing.opened.empty() && doing.access == tools::FileAccess::Read)
        reason = tools::failureReason(doing.opened, doing.access);
      break;
    case 17:  // opening
    case 23:  // its status
      if (!doing.opened.empty()) reason = tools::failureReason(doing.opened, doing.access);
      break;
    case 19:  // writing
    case 21:  // flushing or closing
    case 31:  // writing extracted data
      f.archiveWrite = code == 19;
      if (!written.empty()) reason = tools::failureReason(written, tools::FileAccess::Write);
      break;
    default:
      break;
  }
  if (!reason.empty()) f.meaning += " (" + reason + ")";
  return f;
}

int report(const Failure& f) {
  std::fprintf(stderr, "kszip: %s: LastError %lld: %s\n", f.what.c_str(),
               static_cast<long long>(f.code), f.meaning.c_str());
  return kExitFailed;
}

int reportLastError(intptr_t code, const Doing& doing) { return report(failure(code, doing)); }

// Which options each command takes; anything else is a usage error.
bool takes(std::string_view command, std::string_view option) {
  bool adds = command == "create" || command == "add";
  if (option == "--plugins" || option == "--check-leaks") return true;
  if (option == "--zip64") return command == "create";
  if (option == "--level" || option == "--no-recursive" || option == "--progress") return adds;
  if (option == "--json") return command == "list";
  if (option == "--keep-existing") return command == "extract" || command == "extract-entry";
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
    exitCode = usage("unknown command '" + tools::shown(o.command) + "'");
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
      exitCode = usage("'" + o.command + "' has no option " + tools::shown(a));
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
    } else if (a == "--keep-existing") {
      o.keepExisting = true;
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
    return targetOf(name ? name.bytes() : std::string(), dest);
  }
  static fs::path targetOf(std::string_view name, const fs::path& dest) {
    fs::path target = dest;
    std::string_view rest = name;
    while (!rest.empty()) {
      size_t at = rest.find('/');
      if (at != 0) target /= tools::utf8Path(std::string(rest.substr(0, at)));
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
        std::fprintf(stderr, "kszip: %s holds the archive itself\n", tools::shown(item).c_str());
        return false;
      }
      if (!fs::exists(fs::symlink_status(itemPath(item), ec))) {
        std::fprintf(stderr, "kszip: %s: no such file or folder\n", tools::shown(item).c_str());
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
                     tools::shown(tools::pathText(p)).c_str());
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

  // The items one after the other through one progress delegate, a folder
  // walked here file by file as AddItem walks it, so that Ctrl-C stops the
  // walk between two files. Stops at a failed item, at a write failure of
  // the archive and at Ctrl-C; the caller closes the writer either way.
  void addItems(const Ref& writer, const std::vector<std::string>& items) {
    bool draw = o_.progress || tools::stderrIsTerminal();
    tools::ProgressBar bar(tools::stderrIsTerminal());
    // The delegate is always passed: it is also how Ctrl-C cancels a file.
    Ref progress = host_.progressDelegate(
        [&](std::string_view fileName, uint64_t current, uint64_t total, bool& cancel) {
          if (draw) bar.update(fileName, current, total);
          if (tools::interrupted()) cancel = true;
        });
    for (const std::string& item : items) {
      if (tools::interrupted()) break;
      std::error_code ec;
      const auto status = fs::symlink_status(itemPath(item), ec);
      if (fs::is_symlink(status))
        std::fprintf(stderr, "kszip: %s is a symbolic link; AddItem adds nothing for an alias\n",
                     tools::shown(item).c_str());
      Ref folderItem = host_.folderItem(itemPath(item));
      if (o_.recursive && fs::is_directory(status)) {
        Str name = host_.get<Str>(folderItem, "Name");
        if (!name) continue;  // AddItem adds nothing then
        Walk w{writer, progress, item};
        walk(w, folderItem, name.bytes() + "/");
        if (reportWalk(w)) break;
        continue;
      }
      if (o_.recursive)
        host_.call(writer, kAddItem, folderItem, o_.level, progress);
      else
        host_.call(writer, kAddItemRecursive, folderItem, o_.level, false, progress);
      const intptr_t err = lastError(writer);
      if (tools::interrupted()) break;
      if (err != 0) {
        failed_ = failure(err, adding(item));
        break;
      }
    }
    bar.finish();
  }

  struct Walk {
    const Ref& writer;
    const Ref& progress;
    const std::string& item;
    std::vector<Failure> failures;  // the first few, as they happened
    size_t failed = 0;
    bool archiveFailed = false;  // the archive itself could not be written
  };

  // Depth first in the host's item order, aliases skipped, a folder without
  // items as one directory entry named by its path: AddItem's walk, one
  // AddFile or AddEmptyDirectory per entry. False when the walk must stop.
  bool walk(Walk& w, const Ref& folder, const std::string& path) {
    const intptr_t count = host_.get<intptr_t>(folder, "Count");
    if (count <= 0) {
      if (tools::interrupted()) return false;
      if (!host_.get<Str>(folder, "Name")) return true;
      host_.call(w.writer, kAddEmptyDirectory, host_.string(path), nullptr);
      return added(w, path, folder);
    }
    const char* folderTest = host_.options().version >= 2020.0 ? "IsFolder" : "Directory";
    for (intptr_t i = 1; i <= count; ++i) {
      if (tools::interrupted()) return false;
      Ref child = host_.call<Ref>(folder, kItem, i);
      if (!child || host_.get<bool>(child, "Alias")) continue;
      Str name = host_.get<Str>(child, "Name");
      if (host_.get<bool>(child, folderTest)) {
        if (name && !walk(w, child, path + name.bytes() + "/")) return false;
        continue;
      }
      host_.call(w.writer, kAddFileIn, child, host_.string(path), nullptr, o_.level, w.progress);
      if (!added(w, path + (name ? name.bytes() : std::string()), child)) return false;
    }
    return true;
  }

  // The outcome of one add of a walk, kept with the reason while it holds.
  // False when the walk must stop: Ctrl-C, or an archive that cannot be
  // written, where every later file would fail the same way.
  bool added(Walk& w, const std::string& entry, const Ref& source) {
    // A cancelled file sets no code of its own.
    if (tools::interrupted()) return false;
    const intptr_t err = lastError(w.writer);
    if (err == 0) return true;
    const fs::path file = tools::utf8Path(host_.folderPath(source.get()));
    Doing d{"not added: " + quote(entry) + " (" + quote(tools::pathText(file)) + ")", file,
            tools::FileAccess::Read, archivePath()};
    Failure f = failure(err, d);
    w.archiveFailed = f.archiveWrite;
    if (++w.failed <= kShownFailures) w.failures.push_back(std::move(f));
    return !w.archiveFailed;
  }

  // Each add of a walk sets LastError, which after it would tell only how
  // the last file went: every failure is named here. True when adding must
  // stop.
  bool reportWalk(const Walk& w) {
    if (w.failed == 0) return false;
    walkReports_.push_back(w.failures);
    std::string summary = std::to_string(w.failed) + " file(s) under " + quote(w.item) +
                          " were not added";
    if (w.archiveFailed) summary += "; the walk stopped there, the archive cannot be written";
    walkSummaries_.push_back(summary);
    return w.archiveFailed;
  }

  // Close writes the central directory and end records; LastError after it
  // is their outcome, and without them no tool can read the archive. From
  // here on the archive is consistent again, and a signal may end the tool.
  intptr_t closeWriter(const Ref& writer) {
    host_.call(writer, kClose);
    const intptr_t err = lastError(writer);
    tools::endWriting();
    return err;
  }

  int finishAdding(const Ref& writer) {
    const intptr_t closeErr = closeWriter(writer);
    if (closeErr != 0) reportLastError(closeErr, closing());
    if (tools::interrupted()) {
      if (closeErr == 0)
        std::fprintf(stderr, "kszip: interrupted: the file being added was dropped, the archive "
                             "closed with the entries before it\n");
      return tools::interruptedExitStatus();
    }
    if (failed_) report(*failed_);
    for (size_t i = 0; i < walkReports_.size(); ++i) {
      for (const Failure& f : walkReports_[i]) report(f);
      std::fprintf(stderr, "kszip: %s\n", walkSummaries_[i].c_str());
    }
    return failed_ || !walkReports_.empty() || closeErr != 0 ? kExitFailed : kExitOk;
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
    if (tools::interrupted()) return tools::interruptedExitStatus();
    Ref writer = newObject(kWriterClass);
    tools::beginWriting();
    host_.call(writer, kCreate, host_.folderItem(itemPath(o_.args[0])), o_.zip64);
    if (intptr_t err = lastError(writer); err != 0) {
      tools::endWriting();
      return reportLastError(
          err, {"creating " + quote(archiveArg()), archivePath(), tools::FileAccess::Create, {}});
    }
    addItems(writer, items);
    return finishAdding(writer);
  }

  // Open, then GetArchiveWriter: the way Xojo code appends to an archive.
  Ref openForAppend(Ref& reader, int& rc) {
    reader = newObject(kReaderClass);
    host_.call(reader, kOpen, host_.folderItem(itemPath(o_.args[0])));
    if (intptr_t err = lastError(reader); err != 0) {
      rc = reportLastError(err, opening());
      return {};
    }
    if (tools::interrupted()) {
      rc = tools::interruptedExitStatus();
      return {};
    }
    // From the first byte written until Close, no signal ends the tool.
    tools::beginWriting();
    Ref writer = host_.call<Ref>(reader, kGetArchiveWriter);
    if (!writer) {
      tools::endWriting();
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
    addItems(writer, items);
    return finishAdding(writer);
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
    tools::bufferStdout();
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

  // The digits of `v`, appended.
  static void appendDecimal(std::string& out, uint64_t v) {
    char digits[20];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
  }

  // A name or comment as a listing shows it: invalid UTF-8 replaced and
  // control bytes escaped; printable ASCII, nearly every name, as it is.
  static void appendShown(std::string& out, std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char ch) {
      const auto c = uint8_t(ch);
      return c >= 0x20 && c < 0x7F && c != '\\';
    });
    if (plain) out.append(text);
    else out += tools::printable(tools::sanitizeUtf8(text));
  }

  void writeLine() { std::fwrite(line_.data(), 1, line_.size(), stdout); }

  // One line an entry, tab-separated; built in one buffer, with no printf,
  // since a listing may have millions of lines.
  void printTextEntry(uint32_t index, const std::string& name, const Ref& entry) {
    line_.clear();
    appendDecimal(line_, index);
    line_ += '\t';
    appendShown(line_, name);
    if (!entry) {
      line_ += "\t?\n";
      writeLine();
      return;
    }
    const EntryFields f = fields(entry);
    auto flag = [&](bool b) { line_ += b ? "\ttrue" : "\tfalse"; };
    flag(f.isDirectory);
    line_ += '\t';
    appendDecimal(line_, f.method);
    static constexpr char kHex[] = "0123456789abcdef";
    char crc[9] = {'\t'};
    for (int i = 0; i < 8; ++i) crc[1 + i] = kHex[(f.crc32 >> (28 - 4 * i)) & 0xF];
    line_.append(crc, sizeof crc);
    line_ += '\t';
    appendDecimal(line_, f.compressedSize);
    line_ += '\t';
    appendDecimal(line_, f.uncompressedSize);
    flag(f.encrypted);
    flag(f.supported);
    line_ += '\t';
    appendDecimal(line_, f.localHeaderOffset);
    line_ += '\t';
    appendShown(line_, f.comment);
    line_ += '\n';
    writeLine();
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
              tools::jsonString(tools::hexBytes(name)) + ", \"commentHex\": null}\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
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
            ", \"commentHex\": " + tools::jsonString(tools::hexBytes(f.comment)) + "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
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
    // Entries whose files were already there, left as they were.
    std::vector<uint32_t> kept;
    if (c == "extract") {
      fs::path dest = itemPath(o_.args[1]);
      if (!makeFolder(dest)) return kExitFailed;
      // ExtractAll yields to the host after each entry it finished, so the
      // yields counted tell which entry failed, and an entry's file seen
      // there at the yield before it was there when the walk reached it.
      const auto count = uint32_t(host_.get<intptr_t>(reader, "EntryCount"));
      uint32_t next = 0;
      bool present = count && alreadyThere(reader, 0, dest);
      host_.onYield([&] {
        if (present) kept.push_back(next);
        present = ++next < count && alreadyThere(reader, next, dest);
      });
      const int64_t yields = host_.yieldCount();
      host_.call(reader, kExtractAll, host_.folderItem(dest));
      host_.clearOnYield();
      const auto failed = uint32_t(host_.yieldCount() - yields);
      doing = [&, failed] { return extracting(reader, failed, o_.args[1]); };
    } else if (c == "extract-entry") {
      fs::path dest = itemPath(o_.args[2]);
      if (!makeFolder(dest)) return kExitFailed;
      const bool present = alreadyThere(reader, *index, dest);
      host_.call(reader, kExtractFromEntryIndex, *index, host_.folderItem(dest));
      if (present && lastError(reader) == 0) kept.push_back(*index);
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
      // A nil string with LastError 0 is an empty entry.
      if (err != 0)
        return reportLastError(err, {"reading " + entryText(reader, *index) + " of " +
                                         quote(archiveArg()),
                                     archivePath(), tools::FileAccess::Read, {}});
      // A failed write is reported when standard output is closed.
      std::string bytes = content.bytes();
      std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
    intptr_t err = lastError(reader);
    // Named after LastError is read: EntryName would reset it.
    const bool keptAny = !kept.empty() && !o_.keepExisting;
    if (keptAny) reportKept(reader, kept, o_.args[c == "extract" ? 1 : 2]);
    if (err != 0) reportLastError(err, doing ? doing() : opening());
    host_.call(reader, kClose);
    return err == 0 && !keptAny ? kExitOk : kExitFailed;
  }

  // The walks never overwrite a file and say nothing when they leave one as
  // it is: whether entry `index` is a file that will be left so, asked just
  // before the walk reaches it. Not a directory entry (an existing folder is
  // used as it is) nor one below __MACOSX, where nothing is made; an entry
  // that fails instead is dropped by the caller.
  bool alreadyThere(const Ref& reader, uint32_t index, const fs::path& dest) {
    if (host_.call<bool>(reader, kEntryIsDirectory, index)) return false;
    Str name = host_.call<Str>(reader, kEntryName, index);
    if (!name) return false;
    const std::string bytes = name.bytes();
    const std::string_view first = std::string_view(bytes).substr(0, bytes.find('/'));
    constexpr std::string_view kMacOsx = "__MACOSX";
    if (std::equal(first.begin(), first.end(), kMacOsx.begin(), kMacOsx.end(),
                   [](char a, char b) { return (a >= 'a' && a <= 'z' ? char(a - 32) : a) == b; }))
      return false;
    const fs::path target = targetOf(bytes, dest);
    std::error_code ec;
    return target != dest && fs::exists(fs::symlink_status(target, ec));
  }

  // Each entry left as it was, its file as the user's DEST names it.
  void reportKept(const Ref& reader, const std::vector<uint32_t>& kept, const std::string& dest) {
    for (uint32_t index : kept) {
      const fs::path target = entryTarget(reader, index, tools::utf8Path(dest));
      std::fprintf(stderr, "kszip: not extracted: %s: %s already exists\n",
                   entryText(reader, index).c_str(), quote(tools::pathText(target)).c_str());
    }
    std::fprintf(stderr,
                 "kszip: %zu entr%s not extracted: existing files are never overwritten "
                 "(--keep-existing keeps them and succeeds)\n",
                 kept.size(), kept.size() == 1 ? "y" : "ies");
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
      std::fprintf(stderr, "kszip: cannot make folder %s: %s\n",
                   tools::shown(tools::pathText(dest)).c_str(),
                   ec ? ec.message().c_str() : "not a folder");
      return false;
    }
    return true;
  }

  // Failures named in a walk: the first few of each walk are told in full.
  static constexpr size_t kShownFailures = 10;

  const Options& o_;
  std::optional<Failure> failed_;  // the item whose add failed
  std::vector<std::vector<Failure>> walkReports_;
  std::vector<std::string> walkSummaries_;
  std::string line_;  // the listing's line being made, its buffer reused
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
