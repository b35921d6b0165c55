// ks-helpgen: the help pages of one plugin, written from what the plugin
// registers in the stand-in host and from its description file, so that the
// pages cannot drift from the code. Fails (exit 1, every fault listed) when a
// registered member has no description, a description names nothing that is
// registered or links to a member that is not there, a class has no example
// or one whose lines do not fit the page, or a page would list one member
// twice.
//
// Every member's anchor is its name (ZipArchiveReader.html#ExtractAll), so
// that links from elsewhere survive new members. Overloads add their
// parameter names (Create-target-zip64); the first of them also answers to
// the bare name unless one overload takes no parameters and so owns it.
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
  std::string name;     // the member's own name, which its anchor starts with
  std::vector<std::string> params;   // parameter names, for overloads' anchors
  std::string anchor;
  std::string alias;    // the bare name, on the first of several overloads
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
  // What a superclass of this plugin declares and this class does not
  // declare again, nearest superclass first.
  struct Inherited {
    const Page* from;
    std::vector<const Member*> members;
    std::string note;  // what those members do on this class, when it needs saying
  };
  std::vector<Inherited> inherited;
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

std::vector<std::string> paramNames(const Declaration& d) {
  std::vector<std::string> out;
  for (const Parameter& p : d.params) out.push_back(p.name);
  return out;
}

void addMembers(Page& page, const std::vector<RegisteredMember>& properties,
                const std::vector<RegisteredMember>& methods, const std::vector<ConstantDeclaration>& constants,
                const std::vector<Declaration>& delegates, const std::vector<EnumDeclaration>& enums) {
  for (const RegisteredMember& p : properties) {
    Member m{"property", p.decl.name, p.decl.name + " As " + p.decl.resultType + (p.decl.resultArray ? "()" : ""),
             (p.plainField || p.setter) ? "read and write" : "read-only", {}, p.decl.name, {}, {}, {}, {}};
    page.members.push_back(m);
  }
  for (const RegisteredMember& k : methods)
    page.members.push_back(
        {"method", normalized(k.decl.text), k.decl.text, "", {}, k.decl.name, paramNames(k.decl), {}, {}, {}});
  for (const ConstantDeclaration& k : constants)
    page.members.push_back({"constant", k.name, "Const " + k.text, "", {}, k.name, {}, {}, {}, {}});
  for (const Declaration& d : delegates)
    page.members.push_back({"delegate", d.name, "Delegate " + d.text, "", {}, d.name, paramNames(d), {}, {}, {}});
  for (const EnumDeclaration& e : enums) {
    Member m{"enum", e.name, "Enum " + e.name + " As " + e.type, "", {}, e.name, {}, {}, {}, {}};
    for (const EnumEntry& entry : e.entries) m.entries.push_back(entry.text);
    page.members.push_back(m);
  }
}

// Names the members' anchors (see the top of this file) and refuses a page
// on which two members would answer to one anchor.
void nameAnchors(Page& page, std::vector<std::string>& faults) {
  std::map<std::string, int> uses;
  for (const Member& m : page.members) ++uses[m.name];
  std::set<std::string> bareTaken;
  for (Member& m : page.members) {
    m.anchor = m.name;
    if (uses[m.name] > 1)
      for (const std::string& p : m.params) m.anchor += "-" + p;
    if (m.anchor == m.name) bareTaken.insert(m.name);
  }
  for (Member& m : page.members)
    if (uses[m.name] > 1 && !bareTaken.count(m.name)) {
      m.alias = m.name;
      bareTaken.insert(m.name);
    }
  std::map<std::string, const Member*> owner;
  for (const Member& m : page.members)
    for (const std::string* a : {&m.anchor, &m.alias}) {
      if (a->empty()) continue;
      auto [it, fresh] = owner.emplace(*a, &m);
      if (!fresh && it->second->key != m.key)
        faults.push_back(page.file + ": " + it->second->declaration + " and " + m.declaration +
                         " would share the anchor #" + *a);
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
pre { background: #f6f8fa; border: 1px solid #e1e4e8; padding: .6em .8em;
  white-space: pre-wrap; overflow-wrap: anywhere; }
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

// The longest example line the page shows whole at its usual width.
constexpr size_t kExampleColumns = 80;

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

  for (Page& p : pages) nameAnchors(p, faults);
  // What each class inherits from this plugin's classes, without what it
  // declares again: a shadowed Mask or an overridden Apply is listed once,
  // where the class itself describes it.
  for (Page& p : pages) {
    std::set<std::pair<std::string, std::string>> shown;
    for (const Member& m : p.members) shown.emplace(m.kind, m.key);
    for (std::string super = p.superOwner; !super.empty();) {
      const Page* base = nullptr;
      for (const Page& q : pages)
        if (q.owner == super) base = &q;
      if (!base) break;
      Page::Inherited in{base, {}, {}};
      for (const Member& m : base->members)
        if (shown.emplace(m.kind, m.key).second) in.members.push_back(&m);
      if (!in.members.empty()) p.inherited.push_back(in);
      super = base->superOwner;
    }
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
        // "@inherited OWNER SUPER": what SUPER's members do on OWNER.
        if (e.kind == "inherited") {
          for (Page::Inherited& in : p.inherited)
            if (in.from->owner == e.key && (!wildcard || in.note.empty())) {
              in.note = e.text;
              e.used = true;
            }
          continue;
        }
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
    // A line the page cannot show whole would be cut or wrapped mid-statement.
    int lineNo = 0;
    for (std::string_view rest = p.example; !rest.empty();) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      ++lineNo;
      size_t columns = 0;
      for (unsigned char c : line) columns += (c & 0xC0) != 0x80;  // characters, not UTF-8 bytes
      if (columns > kExampleColumns)
        faults.push_back(p.heading + ": line " + std::to_string(lineNo) + " of its example has " +
                         std::to_string(columns) + " characters; " + std::to_string(kExampleColumns) +
                         " fit the page");
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    std::map<std::pair<std::string, std::string>, int> listed;
    for (const Member& m : p.members) ++listed[{m.kind, m.declaration}];
    for (const Page::Inherited& in : p.inherited)
      for (const Member* m : in.members) ++listed[{m->kind, m->declaration}];
    for (const auto& [member, times] : listed)
      if (times > 1)
        faults.push_back(p.file + " would list " + member.first + " " + member.second + " " +
                         std::to_string(times) + " times");
    for (const Member& m : p.members)
      if (m.description.empty())
        faults.push_back(p.owner + ": " + m.kind + " " + m.declaration + " has no description (add \"@" + m.kind +
                         " " + p.owner + " " + m.key + "\")");
  }

  // [[Name]] links to a class page, or to a reference page by its title;
  // [[Class#Member]] to a member by its anchor. Unknown names are faults,
  // and so is a numbered anchor: those change meaning when members come.
  const std::string codesFile = o.codes == "zip" ? "errors.html" : "status.html";
  const std::string codesTitle = o.codes == "zip" ? "LastError codes" : "Status codes";
  auto link = [&](std::string_view target) -> std::string {
    if (target == codesTitle) return "<a href=\"" + codesFile + "\">" + codesTitle + "</a>";
    const size_t hash = target.find('#');
    const std::string name(target.substr(0, hash));
    auto it = fileOf.find(name);
    if (it == fileOf.end()) {
      faults.push_back("a description links to [[" + std::string(target) +
                       "]], which is no class or page of the plugin");
      return escapeHtml(target);
    }
    if (hash == std::string_view::npos)
      return "<a href=\"" + escapeHtml(it->second) + "\"><code>" + escapeHtml(name) + "</code></a>";
    const std::string anchor(target.substr(hash + 1));
    const Member* member = nullptr;
    for (const Page& p : pages)
      if (p.file == it->second)
        for (const Member& m : p.members)
          if (m.anchor == anchor || m.alias == anchor) member = &m;
    if (!member) {
      // "8" or "method-8", as pages once numbered their members.
      const size_t digits = anchor.find_last_not_of("0123456789");
      const bool numbered = digits != anchor.size() - 1 && (digits == std::string::npos || anchor[digits] == '-');
      faults.push_back("a description links to [[" + std::string(target) + "]]: " + it->second +
                       (numbered ? " has no such anchor; anchors are member names, not numbers"
                                 : " has no member with that anchor"));
      return escapeHtml(target);
    }
    return "<a href=\"" + escapeHtml(it->second) + "#" + escapeHtml(anchor) + "\"><code>" + escapeHtml(name) +
           "." + escapeHtml(member->name) + "</code></a>";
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
    std::string h = "<h3 id=\"" + escapeHtml(m.anchor) + "\">" +
                    (m.alias.empty() ? "" : "<a id=\"" + escapeHtml(m.alias) + "\"></a>") + "<code>" +
                    escapeHtml(m.declaration) + "</code></h3>\n";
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
    for (const Page::Inherited& in : p.inherited) {
      h += "<h2>Inherited from " + escapeHtml(in.from->shortName) + "</h2>\n";
      if (!in.note.empty()) h += blocksHtml(in.note, link);
      h += "<ul>\n";
      for (const Member* m : in.members)
        h += "<li><a href=\"" + escapeHtml(in.from->file) + "#" + escapeHtml(m->anchor) + "\"><code>" +
             escapeHtml(m->declaration) + "</code></a></li>\n";
      h += "</ul>\n";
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
#define KS_HELP_ROW_(value, identifier, meaning) \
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
    // A text rendered on two pages (a class's first paragraph is also on the
    // index) reports its fault once.
    std::set<std::string> seen;
    for (const std::string& f : faults)
      if (seen.insert(f).second) std::fprintf(stderr, "ks-helpgen: %s\n", f.c_str());
    std::fprintf(stderr, "ks-helpgen: %zu faults; no pages written\n", seen.size());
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
