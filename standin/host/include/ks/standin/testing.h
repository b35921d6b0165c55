// What every test that runs plugins in the stand-in host shares: where the
// plugins are, a temporary folder, and a fixture that checks for leaks.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "ks/standin/host.h"
#include "ks/test/files.h"

namespace ks::standin {

#ifdef KS_PLUGIN_DIR
// The plugin library of that name as the build lays it out.
inline std::filesystem::path pluginPath(std::string_view name) {
  return std::filesystem::path(KS_PLUGIN_DIR) / (KS_PLUGIN_PREFIX + std::string(name) + KS_PLUGIN_SUFFIX);
}
#endif

// A path as the host's FolderItem shows it: UTF-8 on every platform.
inline std::string pathText(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// The same with "/" between the names, as entry names have them.
inline std::string genericText(const std::filesystem::path& p) {
  std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

// A path from UTF-8 bytes on every platform (a narrow string is read in the
// local code page on Windows).
inline std::filesystem::path utf8Path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A fresh folder under the system temporary folder, removed with all it
// holds when the object goes (ks/test/files.h, shared by all the tests).
using TempDir = ks::test::TempDir;

// The value of an enumeration entry (see Host::enumValue); one the host does
// not know fails the test and gives 0.
inline intptr_t enumValue(const Host& host, std::string_view enumeration, std::string_view entry) {
  std::optional<int64_t> v = host.enumValue(enumeration, entry);
  if (!v) ADD_FAILURE() << "no " << enumeration << "." << entry << " is registered";
  return static_cast<intptr_t>(v.value_or(0));
}

// A RawBitmap.RawBitmapFormat value by its entry name ("RGBA8").
inline intptr_t rawBitmapFormat(const Host& host, std::string_view name) {
  return enumValue(host, "RawBitmap.RawBitmapFormat", name);
}

// A test that runs plugins in a host. TearDown checks that the test gave
// back every object, string and string conversion it took, so a test must
// drop its Refs and Strs before its body ends (scope them, or reset() them);
// a fixture that keeps Refs as members resets them in its own TearDown
// before calling HostTest::TearDown().
class HostTest : public ::testing::Test {
 protected:
  std::optional<Host> host;

  // Creates the host and loads the named plugins in order (names as for
  // pluginPath); a failed load fails the test with the host's errors.
  Host& start(HostOptions options = {}, std::initializer_list<std::string_view> plugins = {}) {
    host.emplace(std::move(options));
    for (std::string_view name : plugins) {
#ifdef KS_PLUGIN_DIR
      std::filesystem::path library = pluginPath(name);
#else
      std::filesystem::path library{std::string(name)};
#endif
      if (!host->load(library)) {
        std::string all;
        for (const std::string& e : host->errors()) all += "\n  " + e;
        ADD_FAILURE() << "loading " << library << " failed:" << all;
      }
    }
    return *host;
  }

  void TearDown() override {
    if (!host) return;
    EXPECT_EQ(host->liveObjects(), 0) << "host objects leaked by the test";
    EXPECT_EQ(host->liveStrings(), 0) << "host strings leaked by the test";
    EXPECT_EQ(host->liveConversions(), 0) << "string conversions not disposed";
    host.reset();
  }
};

}  // namespace ks::standin
