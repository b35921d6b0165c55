// The file walk's create: nothing in the way, not even a dangling link, and
// writes by the self path land in the created file whatever happens at its name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "exclusive_file.h"

namespace ks::zip::plugin {
namespace {

namespace fs = std::filesystem;

class ZipExclusiveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/ks-zip-excl-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(ZipExclusiveFile, RefusesAnythingInTheWay) {
  std::ofstream(dir_ / "file") << "keep";
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  fs::create_symlink(dir_ / "file", dir_ / "link");
  fs::create_directory(dir_ / "folder");
  for (const char* name : {"file", "dangling", "link", "folder"}) {
    ExclusiveFile f;
    EXPECT_FALSE(f.create((dir_ / name).c_str())) << name;
  }
  EXPECT_EQ(slurp(dir_ / "file"), "keep");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(ZipExclusiveFile, SelfPathReachesTheCreatedFile) {
  const fs::path p = dir_ / "new.txt";
  ExclusiveFile f;
  ASSERT_TRUE(f.create(p.c_str()));
  const std::u16string_view self = f.selfPath();
  ASSERT_FALSE(self.empty());
  std::string narrow(self.begin(), self.end());
  // Something swapped in at the name meanwhile is not what gets written.
  fs::rename(p, dir_ / "moved.txt");
  fs::create_symlink(dir_ / "elsewhere", p);
  std::ofstream(narrow, std::ios::binary | std::ios::trunc) << "data";
  EXPECT_TRUE(f.setTimes(1600000000));
  EXPECT_TRUE(f.close());
  EXPECT_EQ(slurp(dir_ / "moved.txt"), "data");
  struct stat st{};
  ASSERT_EQ(stat((dir_ / "moved.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

}  // namespace
}  // namespace ks::zip::plugin
