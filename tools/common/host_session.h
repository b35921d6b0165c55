// What kszip and kseffects share around the stand-in host: their exit
// statuses, loading the plugins, and the leak check of --check-leaks.
#pragma once

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "ks/standin/host.h"
#include "text.h"

namespace ks::tools {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitLeak = 70;
inline constexpr int kExitInterrupted = 130;

// Loads each library of `names` from `dir`, in order. False, with the reasons
// on standard error, when one fails.
inline bool loadPlugins(standin::Host& host, const std::filesystem::path& dir,
                        std::initializer_list<const char*> names, const char* tool) {
  for (const char* name : names) {
    const std::filesystem::path library = dir / name;
    if (!host.load(library)) {
      std::fprintf(stderr, "%s: cannot load %s\n", tool, shown(pathText(library)).c_str());
      for (const std::string& e : host.errors()) std::fprintf(stderr, "  %s\n", e.c_str());
      return false;
    }
  }
  return true;
}

// kExitLeak, said on standard error, when the host still holds objects or
// strings; else `rc`.
inline int leakStatus(const standin::Host& host, const char* tool, int rc) {
  if (host.liveObjects() == 0 && host.liveStrings() == 0) return rc;
  std::fprintf(stderr, "%s: the host still holds %lld objects and %lld strings\n", tool,
               static_cast<long long>(host.liveObjects()),
               static_cast<long long>(host.liveStrings()));
  return kExitLeak;
}

}  // namespace ks::tools
