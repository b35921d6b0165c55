// The tools' file seam, on each platform's own calls: which file a path
// names, opening regular files only, and the reason read off a path.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "files.h"
#include "ks/test/files.h"
#include "ks/test/os.h"

namespace fs = std::filesystem;
using namespace ks::tools;

namespace {

class ToolsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per test: CTest runs them side by side.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(KS_BINARY_DIR) / "tests-tmp" / "tools-files" / info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "a.txt", std::ios::binary) << "alpha";
    std::ofstream(dir_ / "b.txt", std::ios::binary) << "alpha";
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(ToolsFiles, IdentityFollowsTheFileNotItsName) {
  const auto a = fileIdentity(dir_ / "a.txt");
  ASSERT_TRUE(a);
  fs::create_hard_link(dir_ / "a.txt", dir_ / "hard.txt");
  EXPECT_EQ(fileIdentity(dir_ / "hard.txt"), a) << "a hard link is the same file";
  EXPECT_EQ(fileIdentity(dir_ / "folder" / ".." / "a.txt"), a) << "another spelling";
  EXPECT_NE(fileIdentity(dir_ / "b.txt"), a) << "same bytes, another file";
  EXPECT_NE(fileIdentity(dir_ / "folder"), a);
  EXPECT_FALSE(fileIdentity(dir_ / "missing.txt"));
}

TEST_F(ToolsFiles, OnlyRegularFilesOpen) {
  std::string error;
  std::FILE* f = openRegularFile(dir_ / "a.txt", error);
  ASSERT_NE(f, nullptr) << error;
  char bytes[8] = {};
  EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, f), 5u);
  EXPECT_STREQ(bytes, "alpha");
  std::fclose(f);

  EXPECT_EQ(openRegularFile(dir_ / "folder", error), nullptr);
  EXPECT_NE(error.find("is a folder, not a file"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(openRegularFile(dir_ / "missing.txt", error), nullptr);
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// Output files: a new path is created and a regular file emptied, anything
// else refused at once, without waiting for a FIFO's reader or writing to
// a device; outputRefusal says the same without touching the path.
TEST_F(ToolsFiles, OnlyRegularFilesAreCreated) {
  struct Case {
    const char* what;
    fs::path path;
    bool refused;
    std::string message;
  };
  std::vector<Case> cases = {
      {"a new path", dir_ / "new.txt", false, ""},
      {"an existing file", dir_ / "a.txt", false, ""},
      {"a folder", dir_ / "folder", true, "is a folder, not a file"},
  };
  // FIFOs and /dev/null: the POSIX systems' special files.
  if (!::ks::test::os::noFifos()) {
    ASSERT_TRUE(::ks::test::os::makeFifo(dir_ / "fifo"));
    cases.push_back({"a FIFO without a reader", dir_ / "fifo", true, "fifo is not a regular file"});
    cases.push_back({"a device", "/dev/null", true, "/dev/null is not a regular file"});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(outputRefusal(c.path).empty(), !c.refused) << c.what;
    std::string error;
    std::FILE* f = createRegularFile(c.path, error);
    EXPECT_EQ(f == nullptr, c.refused) << c.what << ": " << error;
    if (f) {
      EXPECT_GE(std::fputs("new", f), 0) << c.what;
      std::fclose(f);
      EXPECT_EQ(::ks::test::readFile(c.path), "new") << c.what << ": an existing file is emptied first";
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
  }
}

TEST_F(ToolsFiles, ReasonsAreReadOffThePath) {
  const std::string isFolder = std::strerror(EISDIR);
  const struct {
    const char* what;
    fs::path path;
    FileAccess access;
    bool reason;           // a reason is found
    std::string expected;  // and is this text (empty: any)
  } cases[] = {
      {"a readable file", dir_ / "a.txt", FileAccess::Read, false, ""},
      {"a missing file", dir_ / "missing.txt", FileAccess::Read, true, ""},
      {"a folder read as a file", dir_ / "folder", FileAccess::Read, true, isFolder},
      {"a new file in a folder", dir_ / "folder" / "new.txt", FileAccess::Create, false, ""},
      {"a folder in the file's place", dir_ / "folder", FileAccess::Create, true, isFolder},
      {"a file in a missing folder", dir_ / "none" / "new.txt", FileAccess::Create, true, ""},
      {"a file in place of its folder", dir_ / "a.txt" / "new.txt", FileAccess::Create, true, ""},
  };
  for (const auto& c : cases) {
    const std::string why = failureReason(c.path, c.access);
    EXPECT_EQ(!why.empty(), c.reason) << c.what << ": " << why;
    if (!c.expected.empty()) {
      EXPECT_EQ(why, c.expected) << c.what;
    }
  }
}

}  // namespace
