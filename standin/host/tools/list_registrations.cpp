// Loads plugins into one host (version 2020.0), in the order given, and
// prints what each registered. Exits 1 when a load fails.
#include <cstdio>
#include <string>

#include "ks/standin/host.h"

using namespace ks::standin;

namespace {

// The prefix is literal text, so zero prints as "0x0" and 255 as "0xFF". The longest result,
// "0xFFFFFFFF", takes 11 bytes with its terminator and fits the buffer.
std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

void printMembers(const char* indent, const RegisteredClass& c) {
  // param is read as a position only for a plain field. For other properties the setter alone
  // decides between "get/set" and "get".
  for (const RegisteredMember& p : c.properties)
    std::printf("%sproperty %s as %s%s flags %s %s\n", indent, p.decl.name.c_str(), p.decl.resultType.c_str(),
                p.decl.resultArray ? "()" : "", hex(p.flags).c_str(),
                p.plainField ? ("field at " + std::to_string(p.param)).c_str()
                             : (p.setter ? "get/set" : "get"));
  for (const RegisteredMember& m : c.methods)
    std::printf("%smethod \"%s\" flags %s\n", indent, m.decl.text.c_str(), hex(m.flags).c_str());
  for (const RegisteredMember& p : c.sharedProperties)
    std::printf("%sshared property %s as %s flags %s\n", indent, p.decl.name.c_str(), p.decl.resultType.c_str(),
                hex(p.flags).c_str());
  for (const RegisteredMember& m : c.sharedMethods)
    std::printf("%sshared method \"%s\" flags %s\n", indent, m.decl.text.c_str(), hex(m.flags).c_str());
  for (const ConstantDeclaration& k : c.constants)
    std::printf("%sconstant \"%s\" flags %s\n", indent, k.text.c_str(), hex(k.flags).c_str());
  // Text and flags come from two lists: the parsed delegates and the plugin's own definition. They
  // are paired by index, so both must keep the same order and the definition must have at least as
  // many entries.
  for (size_t i = 0; i < c.delegates.size(); ++i)
    std::printf("%sdelegate \"%s\" flags %s\n", indent, c.delegates[i].text.c_str(),
                hex(c.definition->delegates[i].flags).c_str());
  for (const EnumDeclaration& e : c.enums) {
    std::printf("%senumeration %s as %s flags %s\n", indent, e.name.c_str(), e.type.c_str(), hex(e.flags).c_str());
    for (const EnumEntry& entry : e.entries) std::printf("%s  \"%s\"\n", indent, entry.text.c_str());
  }
}

void printClass(const char* indent, const RegisteredClass& c) {
  std::printf("%sclass %s", indent, c.qualifiedName.c_str());
  if (c.super) std::printf(" inherits %s", c.super->qualifiedName.c_str());
  std::printf(" (data %u bytes at %u, flags %s", c.dataSize, c.dataOffset, hex(c.flagsAtRegistration).c_str());
  if (!c.interfaces.empty()) std::printf(", interfaces \"%s\"", c.interfaces.c_str());
  std::printf(")\n");
  // The widened indent is a temporary string that lives until printMembers returns, so passing its
  // c_str() is valid. An indent of two spaces gives members four.
  printMembers((std::string(indent) + "  ").c_str(), c);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s plugin.so...\n", argv[0]);
    return 2;
  }
  Host host(HostOptions{2020.0});
  // These counts run on across the plugins, so each pass prints just what was added since the last
  // one. If the first plugin registers three classes, the second pass starts at index 3. This
  // relies on the host only appending to its lists.
  size_t modulesShown = 0, classesShown = 0;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    // Taken before the load, so that only the errors this plugin adds are printed below.
    size_t errorsBefore = host.errors().size();
    bool ok = host.load(argv[i]);
    std::printf("plugin %s: %s, structure version %d\n", argv[i], ok ? "loaded" : "FAILED",
                host.pluginStructureVersion());
    for (size_t e = errorsBefore; e < host.errors().size(); ++e)
      std::fprintf(stderr, "  error: %s\n", host.errors()[e].c_str());
    // One failure fixes the exit code at 1, but the remaining plugins are still loaded. What a
    // failed plugin managed to register is listed too, since the loops below do not test ok.
    if (!ok) status = 1;
    for (; modulesShown < host.modules().size(); ++modulesShown) {
      const RegisteredModule& m = host.modules()[modulesShown];
      std::printf("  module %s\n", m.name.c_str());
      for (const RegisteredMember& k : m.methods)
        std::printf("    method \"%s\" flags %s\n", k.decl.text.c_str(), hex(k.flags).c_str());
      for (const RegisteredMember& p : m.properties)
        std::printf("    property %s as %s flags %s\n", p.decl.name.c_str(), p.decl.resultType.c_str(),
                    hex(p.flags).c_str());
      for (const ConstantDeclaration& k : m.constants)
        std::printf("    constant \"%s\" flags %s\n", k.text.c_str(), hex(k.flags).c_str());
      for (size_t d = 0; d < m.delegates.size(); ++d)
        std::printf("    delegate \"%s\" flags %s\n", m.delegates[d].text.c_str(),
                    hex(m.definition->delegates[d].flags).c_str());
      for (const EnumDeclaration& e : m.enums) {
        std::printf("    enumeration %s as %s flags %s\n", e.name.c_str(), e.type.c_str(), hex(e.flags).c_str());
        for (const EnumEntry& entry : e.entries) std::printf("      \"%s\"\n", entry.text.c_str());
      }
    }
    for (; classesShown < host.classes().size(); ++classesShown) printClass("  ", *host.classes()[classesShown]);
  }
  return status;
}
