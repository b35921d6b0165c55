// ks-helpgen: the help pages of one plugin, written from what the plugin
// registers in the stand-in host and from its description file, so that the
// pages cannot drift from the code. Fails (exit 1, every fault listed) when a
// registered member has no description, a description names nothing that is
// registered, or a class has no example.
//
//   ks-helpgen --document PLUGIN [--load LIB]... --descriptions FILE
//              --version V --codes zip|effects [--notes README.md]
//              [--platforms README.md] --out DIR
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ks/standin/host.h"
#include "ks/zip/error_codes.h"
#include "markdown.h"
#include "status.h"

namespace fs = std::filesystem;
using namespace ks::standin;
using ks::helpgen::blocksHtml;
using ks::helpgen::escapeHtml;
using ks::helpgen::inlineHtml;

namespace {

// Declarations are matched with runs of blanks read as one blank, so the
// description file need not copy a registered double blank; pages show the
// text as registered.
std::string normalized(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// One member as a page shows it.
struct Member {
  std::string kind;     // "method", "property", "constant", "delegate", "enum"
  std::string key;      // what the description file names: a declaration or a name
  std::string declaration;
  std::string note;     // "read-only" and the like
  std::vector<std::string> entries;  // enumeration entries
  std::string anchor;
  std::string description;
};

struct Page {
  std::string owner;      // "KestrunZipArchives.ZipEntry", or the module's name
  std::string shortName;  // "ZipEntry"
  std::string file;       // "ZipEntry.html"; index.html for the module
  bool isModule = false;
  std::string heading;    // "Class ZipEntry" ...
  std::vector<std::string> facts;  // superclass, interfaces
  std::string superOwner;
  std::vector<Member> members;
  std::string description;
  std::string example;
};

// The description file: "@kind owner [member]" lines, each followed by the
// text that belongs to it, up to the next "@" line. "#" lines are comments.
struct Entry {
  std::string kind, owner, key;
  std::string text;
  int line = 0;
  bool used = false;
};

std::vector<Entry> readDescriptions(const fs::path& file, std::vector<std::string>& faults) {
  std::ifstream in(file);
  if (!in) {
    faults.push_back("cannot read " + file.string());
    return {};
  }
  std::vector<Entry> out;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("#", 0) == 0) continue;
    if (line.rfind("@", 0) == 0) {
      Entry e;
      e.line = n;
      std::string rest = line.substr(1);
      size_t sp = rest.find(' ');
      e.kind = rest.substr(0, sp);
      if (sp != std::string::npos) {
        rest = rest.substr(sp + 1);
        sp = rest.find(' ');
        e.owner = rest.substr(0, sp);
        if (sp != std::string::npos) e.key = normalized(rest.substr(sp + 1));
      }
      out.push_back(e);
      continue;
    }
    if (out.empty()) {
      if (!line.empty()) faults.push_back(file.string() + ":" + std::to_string(n) + ": text before the first @ line");
      continue;
    }
    out.back().text += line + "\n";
  }
  for (Entry& e : out) {
    while (!e.text.empty() && (e.text.back() == '\n' || e.text.back() == ' ')) e.text.pop_back();
    if (e.text.empty())
      faults.push_back(file.string() + ":" + std::to_string(e.line) + ": @" + e.kind + " " + e.owner + " " + e.key +
                       " has no text");
  }
  return out;
}

void addMembers(Page& page, const std::vector<RegisteredMember>& properties,
                const std::vector<RegisteredMember>& methods, const std::vector<ConstantDeclaration>& constants,
                const std::vector<Declaration>& delegates, const std::vector<EnumDeclaration>& enums) {
  int n = 0;
  auto anchor = [&](const std::string& kind) { return kind + "-" + std::to_string(++n); };
  for (const RegisteredMember& p : properties) {
    Member m{"property", p.decl.name, p.decl.name + " As " + p.decl.resultType + (p.decl.resultArray ? "()" : ""),
             (p.plainField || p.setter) ? "read and write" : "read-only", {}, anchor("property"), {}};
    page.members.push_back(m);
  }
  for (const RegisteredMember& k : methods)
    page.members.push_back({"method", normalized(k.decl.text), k.decl.text, "", {}, anchor("method"), {}});
  for (const ConstantDeclaration& k : constants)
    page.members.push_back({"constant", k.name, "Const " + k.text, "", {}, anchor("constant"), {}});
  for (const Declaration& d : delegates)
    page.members.push_back({"delegate", d.name, "Delegate " + d.text, "", {}, anchor("delegate"), {}});
  for (const EnumDeclaration& e : enums) {
    Member m{"enum", e.name, "Enum " + e.name + " As " + e.type, "", {}, anchor("enum"), {}};
    for (const EnumEntry& entry : e.entries) m.entries.push_back(entry.text);
    page.members.push_back(m);
  }
}

struct Options {
  fs::path document;
  std::vector<fs::path> load;
  fs::path descriptions, notes, platforms, out;
  std::string version, codes;
};

const char* kStylesheet = R"(body { font: 15px/1.5 -apple-system, "Segoe UI", Helvetica, Arial, sans-serif;
  max-width: 52em; margin: 1.5em auto; padding: 0 1em; color: #1d1d1f; }
nav { font-size: 90%; border-bottom: 1px solid #ccc; padding-bottom: .4em; }
nav { line-height: 1.8; }
nav a { margin-right: 1em; white-space: nowrap; }
h1 { font-size: 170%; margin-bottom: .2em; }
h2 { font-size: 130%; border-bottom: 1px solid #ddd; margin-top: 1.6em; }
h3 { font-size: 100%; margin: 1.5em 0 .3em; }
code, pre { font: 13px/1.4 Menlo, Consolas, "DejaVu Sans Mono", monospace; }
h3 code { font-size: 14px; font-weight: 600; background: #eef1f5; padding: .15em .4em; border-radius: 3px; }
h3 + p, h3 + .note + p, h3 + pre { margin-top: .3em; }
h3 + .note { margin: 0; }
pre { background: #f6f8fa; border: 1px solid #e1e4e8; padding: .6em .8em; overflow-x: auto; }
table { border-collapse: collapse; margin: .6em 0; }
th, td { border: 1px solid #d0d7de; padding: .25em .6em; text-align: left; vertical-align: top; }
th { background: #f2f4f7; }
.note { color: #57606a; font-size: 90%; }
.version { color: #57606a; }
)";

std::string pageHead(const std::string& title, const std::string& plugin, const std::string& version,
                     const std::vector<std::pair<std::string, std::string>>& nav) {
  std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                  escapeHtml(title) + "</title>\n<link rel=\"stylesheet\" href=\"style.css\">\n</head>\n<body>\n<nav>";
  h += "<a href=\"index.html\">" + escapeHtml(plugin) + " " + escapeHtml(version) + "</a>";
  // One link a line, so that the bar wraps between links and never inside one.
  for (const auto& [file, label] : nav) h += "\n<a href=\"" + escapeHtml(file) + "\">" + escapeHtml(label) + "</a>";
  h += "</nav>\n";
  return h;
}

bool writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return bool(out);
}

int run(const Options& o) {
  std::vector<std::string> faults;
  Host host(HostOptions{2020.0});
  for (const fs::path& lib : o.load)
    if (!host.load(lib)) {
      std::fprintf(stderr, "ks-helpgen: cannot load %s\n", lib.c_str());
      for (const std::string& e : host.errors()) std::fprintf(stderr, "  %s\n", e.c_str());
      return 1;
    }
  size_t modulesBefore = host.modules().size(), classesBefore = host.classes().size();
  if (!host.load(o.document)) {
    std::fprintf(stderr, "ks-helpgen: cannot load %s\n", o.document.c_str());
    for (const std::string& e : host.errors()) std::fprintf(stderr, "  %s\n", e.c_str());
    return 1;
  }
  const std::string plugin = o.document.stem().string().substr(o.document.stem().string().rfind("lib", 0) == 0 ? 3 : 0);

  std::vector<Page> pages;
  // PluginVersion() answers a fixed number of its own, whatever the release;
  // the index shows it beside the release's version so neither is mistaken
  // for the other.
  std::string versionLine;
  for (size_t i = modulesBefore; i < host.modules().size(); ++i) {
    const RegisteredModule& m = host.modules()[i];
    Page p;
    p.owner = p.shortName = m.name;
    p.isModule = true;
    p.file = "index.html";
    p.heading = "Module " + m.name;
    addMembers(p, m.properties, m.methods, m.constants, m.delegates, m.enums);
    for (const RegisteredMember& k : m.methods) {
      if (k.decl.text != "PluginVersion() as Single") continue;
      float reported = host.callModule<float>(m.name, k.decl.text);
      char text[32];
      std::snprintf(text, sizeof text, "%g", double(reported));
      versionLine = m.name + ".PluginVersion() gives " + text + ", a fixed number of the plugin's declarations, not the release.";
    }
    pages.push_back(p);
  }
  std::map<std::string, std::string> fileOf;  // class names, plain and qualified, to their page
  for (size_t i = classesBefore; i < host.classes().size(); ++i) {
    const RegisteredClass& c = *host.classes()[i];
    Page p;
    p.owner = c.qualifiedName;
    p.shortName = c.name;
    p.file = c.name + ".html";
    p.heading = "Class " + c.name;
    if (!c.moduleName.empty()) p.facts.push_back("Module: " + c.moduleName);
    if (c.super) {
      p.superOwner = c.super->qualifiedName;
      p.facts.push_back("Inherits: " + c.super->qualifiedName);
    }
    if (!c.interfaces.empty()) p.facts.push_back("Implements: " + c.interfaces);
    addMembers(p, c.properties, c.methods, c.constants, c.delegates, c.enums);
    // Shared members are listed in the host but declared by no class here;
    // a plugin that starts registering them must document them first.
    if (!c.sharedMethods.empty() || !c.sharedProperties.empty())
      faults.push_back(c.qualifiedName + " registers shared members, which the pages do not show yet");
    fileOf[c.name] = fileOf[c.qualifiedName] = p.file;
    pages.push_back(p);
  }

  std::vector<Entry> entries = readDescriptions(o.descriptions, faults);
  std::string overview;
  // Entries for one owner first; then "*" entries describe a member of their
  // form wherever it is registered and has no description of its own.
  for (bool wildcard : {false, true})
    for (Entry& e : entries) {
      if (e.kind == "plugin") {
        overview = e.text;
        e.used = true;
        continue;
      }
      if ((e.owner == "*") != wildcard) continue;
      for (Page& p : pages) {
        if (e.kind == "class" || e.kind == "module" || e.kind == "example") {
          if (e.owner != p.owner || (e.kind == "module") != p.isModule) continue;
          (e.kind == "example" ? p.example : p.description) = e.text;
          e.used = true;
          continue;
        }
        if (e.owner != p.owner && !wildcard) continue;
        for (Member& m : p.members) {
          if (m.kind != e.kind || m.key != e.key || (wildcard && !m.description.empty())) continue;
          if (!m.description.empty())
            faults.push_back(o.descriptions.string() + ":" + std::to_string(e.line) + ": " + p.owner + " " +
                             m.key + " is described twice");
          m.description = e.text;
          e.used = true;
        }
      }
    }

  auto where = [&](const Entry& e) { return o.descriptions.string() + ":" + std::to_string(e.line); };
  for (const Entry& e : entries)
    if (!e.used)
      faults.push_back(where(e) + ": @" + e.kind + " " + e.owner + (e.key.empty() ? "" : " " + e.key) +
                       " names nothing the plugin registers");
  if (overview.empty()) faults.push_back("no @plugin overview");
  for (const Page& p : pages) {
    if (p.description.empty()) faults.push_back(p.heading + " has no description");
    if (!p.isModule && p.example.empty()) faults.push_back(p.heading + " has no example");
    for (const Member& m : p.members)
      if (m.description.empty())
        faults.push_back(p.owner + ": " + m.kind + " " + m.declaration + " has no description (add \"@" + m.kind +
                         " " + p.owner + " " + m.key + "\")");
  }

  // [[Name]] links to a class page, or to a reference page by its title;
  // unknown names are faults.
  const std::string codesFile = o.codes == "zip" ? "errors.html" : "status.html";
  const std::string codesTitle = o.codes == "zip" ? "LastError codes" : "Status codes";
  auto link = [&](std::string_view name) -> std::string {
    if (name == codesTitle) return "<a href=\"" + codesFile + "\">" + codesTitle + "</a>";
    auto it = fileOf.find(std::string(name));
    if (it == fileOf.end()) {
      faults.push_back("a description links to [[" + std::string(name) + "]], which is no class or page of the plugin");
      return escapeHtml(name);
    }
    return "<a href=\"" + escapeHtml(it->second) + "\"><code>" + escapeHtml(name) + "</code></a>";
  };

  // A section of a Markdown file (the README), which must be there when asked for.
  auto sectionOf = [&](const fs::path& file, const std::string& title) {
    if (file.empty()) return std::string();
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string markdown = ks::helpgen::section(ss.str(), title);
    if (markdown.find_first_not_of(" \n") == std::string::npos)
      faults.push_back(file.string() + " has no \"" + title + "\" section");
    return markdown;
  };
  const std::string notesMarkdown = sectionOf(o.notes, "Compatibility notes");
  // What each platform folder of the package is built for, and what of it
  // ran on the build machine: the README's table, shown on the index.
  const std::string platformsMarkdown = sectionOf(o.platforms, "Platforms in the packages");

  std::vector<std::pair<std::string, std::string>> nav;
  for (const Page& p : pages)
    if (!p.isModule) nav.emplace_back(p.file, p.shortName);
  nav.emplace_back(codesFile, codesTitle);
  if (!notesMarkdown.empty()) nav.emplace_back("compatibility.html", "Compatibility");

  // Render everything before judging, so that link faults are counted too.
  auto memberHtml = [&](const Member& m) {
    std::string h = "<h3 id=\"" + m.anchor + "\"><code>" + escapeHtml(m.declaration) + "</code></h3>\n";
    if (!m.note.empty()) h += "<p class=\"note\">" + escapeHtml(m.note) + "</p>\n";
    if (!m.entries.empty()) {
      h += "<pre><code>";
      for (const std::string& e : m.entries) h += escapeHtml(e) + "\n";
      h += "</code></pre>\n";
    }
    h += blocksHtml(m.description, link);
    return h;
  };
  auto sectionsHtml = [&](const Page& p) {
    static const std::pair<const char*, const char*> order[] = {
        {"property", "Properties"}, {"method", "Methods"}, {"constant", "Constants"},
        {"delegate", "Delegates"}, {"enum", "Enumerations"}};
    std::string h;
    for (const auto& [kind, title] : order) {
      std::string body;
      for (const Member& m : p.members)
        if (m.kind == kind) body += memberHtml(m);
      if (!body.empty()) h += std::string("<h2>") + title + "</h2>\n" + body;
    }
    return h;
  };

  std::map<std::string, std::string> files;
  const std::string title = plugin + " " + o.version;
  {
    std::string h = pageHead(title, plugin, o.version, nav);
    h += "<h1>" + escapeHtml(plugin) + " <span class=\"version\">" + escapeHtml(o.version) + "</span></h1>\n";
    h += blocksHtml(overview, link);
    h += "<p class=\"note\">Release " + escapeHtml(o.version) + " of " + escapeHtml(plugin) + "." + (versionLine.empty() ? "" : " " + escapeHtml(versionLine)) + "</p>\n";
    h += "<h2>Classes</h2>\n<table>\n<tr><th>class</th><th>what it is</th></tr>\n";
    for (const Page& p : pages) {
      if (p.isModule) continue;
      std::string first = p.description.substr(0, p.description.find("\n\n"));
      h += "<tr><td><a href=\"" + escapeHtml(p.file) + "\"><code>" + escapeHtml(p.owner) + "</code></a></td><td>" +
           inlineHtml(first, link) + "</td></tr>\n";
    }
    h += "</table>\n";
    for (const Page& p : pages) {
      if (!p.isModule) continue;
      h += "<h2>" + escapeHtml(p.heading) + "</h2>\n" + blocksHtml(p.description, link);
      h += sectionsHtml(p);
    }
    if (!platformsMarkdown.empty()) h += "<h2>Platforms</h2>\n" + blocksHtml(platformsMarkdown, link, 0);
    h += "<h2>Reference</h2>\n<ul>\n<li><a href=\"" + codesFile + "\">" + codesTitle + "</a></li>\n";
    if (!notesMarkdown.empty()) h += "<li><a href=\"compatibility.html\">Compatibility notes</a></li>\n";
    h += "</ul>\n</body>\n</html>\n";
    files["index.html"] = h;
  }
  for (const Page& p : pages) {
    if (p.isModule) continue;
    std::string h = pageHead(p.shortName + " - " + title, plugin, o.version, nav);
    h += "<h1>" + escapeHtml(p.heading) + "</h1>\n";
    for (const std::string& f : p.facts) {
      std::string fact = escapeHtml(f);
      if (f.rfind("Inherits: ", 0) == 0 && fileOf.count(p.superOwner))
        fact = "Inherits: <a href=\"" + escapeHtml(fileOf[p.superOwner]) + "\"><code>" + escapeHtml(p.superOwner) +
               "</code></a>";
      else if (f.rfind("Inherits: ", 0) == 0)
        fact = "Inherits: <code>" + escapeHtml(p.superOwner) + "</code> (from the raw-bitmap base plugin)";
      h += "<p class=\"note\">" + fact + "</p>\n";
    }
    h += blocksHtml(p.description, link);
    h += sectionsHtml(p);
    // Members a superclass of this plugin declares, linked to where they are described.
    for (const Page* base = &p; !base->superOwner.empty();) {
      const Page* next = nullptr;
      for (const Page& q : pages)
        if (q.owner == base->superOwner) next = &q;
      if (!next) break;
      h += "<h2>Inherited from " + escapeHtml(next->shortName) + "</h2>\n<ul>\n";
      for (const Member& m : next->members)
        h += "<li><a href=\"" + escapeHtml(next->file) + "#" + m.anchor + "\"><code>" + escapeHtml(m.declaration) +
             "</code></a></li>\n";
      h += "</ul>\n";
      base = next;
    }
    h += "<h2>Example</h2>\n<pre><code>" + escapeHtml(p.example) + "\n</code></pre>\n</body>\n</html>\n";
    files[p.file] = h;
  }
  {
    std::string h = pageHead(codesTitle + " - " + title, plugin, o.version, nav);
    h += "<h1>" + codesTitle + "</h1>\n";
    if (o.codes == "zip") {
      h += "<p>Every method of the archive classes reports its outcome in <code>LastError</code>: most set it to 0 "
           "first and replace it at the first failure. Negative values are the plugin's own; positive values come "
           "from the archive engine.</p>\n<table>\n<tr><th>value</th><th>meaning</th></tr>\n";
#define KS_HELP_ROW_(value, id, meaning) \
  h += "<tr><td>" + std::to_string(value) + "</td><td>" + escapeHtml(meaning) + "</td></tr>\n";
      KS_ZIP_ERROR_CODES(KS_HELP_ROW_)
#undef KS_HELP_ROW_
    } else {
      h += "<p>Each effect reports its outcome in the <code>Status</code> property it inherits from "
           "<code>MPImageFilterRaw</code>. Codes marked \"engine\" come from the base plugin's engine; the others "
           "are the effects' own, written before the engine is reached and before any pixel is touched.</p>\n"
           "<table>\n<tr><th>value</th><th>meaning</th></tr>\n";
#define KS_HELP_ROW_(value, meaning) \
  h += "<tr><td>" + std::to_string(value) + "</td><td>" + escapeHtml(meaning) + "</td></tr>\n";
      KS_EFFECT_STATUS_CODES(KS_HELP_ROW_)
#undef KS_HELP_ROW_
    }
    h += "</table>\n</body>\n</html>\n";
    files[codesFile] = h;
  }
  if (!notesMarkdown.empty()) {
    std::string h = pageHead("Compatibility notes - " + title, plugin, o.version, nav);
    h += "<h1>Compatibility notes</h1>\n" + blocksHtml(notesMarkdown, link, 0) + "</body>\n</html>\n";
    files["compatibility.html"] = h;
  }
  files["style.css"] = kStylesheet;

  if (!faults.empty()) {
    for (const std::string& f : faults) std::fprintf(stderr, "ks-helpgen: %s\n", f.c_str());
    std::fprintf(stderr, "ks-helpgen: %zu faults; no pages written\n", faults.size());
    return 1;
  }
  std::error_code ec;
  fs::remove_all(o.out, ec);
  fs::create_directories(o.out, ec);
  for (const auto& [name, text] : files)
    if (!writeFile(o.out / name, text)) {
      std::fprintf(stderr, "ks-helpgen: cannot write %s\n", (o.out / name).c_str());
      return 1;
    }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--document") o.document = v;
    else if (a == "--load") o.load.push_back(v);
    else if (a == "--descriptions") o.descriptions = v;
    else if (a == "--notes") o.notes = v;
    else if (a == "--platforms") o.platforms = v;
    else if (a == "--out") o.out = v;
    else if (a == "--version") o.version = v;
    else if (a == "--codes") o.codes = v;
    else {
      std::fprintf(stderr, "ks-helpgen: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (argc % 2 == 0 || o.document.empty() || o.descriptions.empty() || o.out.empty() || o.version.empty() ||
      (o.codes != "zip" && o.codes != "effects")) {
    std::fprintf(stderr,
                 "usage: ks-helpgen --document PLUGIN [--load LIB]... --descriptions FILE --version V\n"
                 "                  --codes zip|effects [--notes README.md] [--platforms README.md] --out DIR\n");
    return 2;
  }
  return run(o);
}
