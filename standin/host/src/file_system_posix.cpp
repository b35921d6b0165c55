#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "file_system.h"
#include "stat_times.h"

namespace ks::standin::fsys {

void* loadPluginMain(const std::filesystem::path& library, std::string& why) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* e = dlerror();
    why = "cannot load " + library.string() + ": " + (e ? e : "?");
    return nullptr;
  }
  void* main = dlsym(handle, "REALPluginMain");
  if (!main) {
    why = library.string() + " has no REALPluginMain";
    dlclose(handle);  // nothing of it is used
  }
  return main;
}

std::string fromPath(const std::filesystem::path& p) { return p.native(); }
std::filesystem::path toPath(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string normalPath(std::string_view p) {
  std::string n = std::filesystem::path(std::string(p)).lexically_normal().native();
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  return n;
}

std::string lastComponent(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  size_t begin = path.rfind('/', end == 0 ? 0 : end - 1);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return begin >= end ? std::string() : path.substr(begin, end - begin);
}

std::string joinPath(const std::string& folder, std::string_view name) {
  std::string p = folder;
  if (p.empty() || p.back() != '/') p += '/';
  p.append(name);
  return p;
}

bool nameRefused(std::string_view name) { return name.find('/') != std::string_view::npos; }

namespace {

void keyOf(const struct stat& st, uint64_t (&key)[4]) {
  key[0] = static_cast<uint64_t>(st.st_dev);
  key[1] = static_cast<uint64_t>(st.st_ino);
  key[2] = modifyNanos(st);
  key[3] = changeNanos(st);
}

}  // namespace

bool folderKey(const std::string& path, uint64_t (&key)[4]) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  keyOf(st, key);
  return true;
}

bool listFolder(const std::string& path, std::vector<std::string>& names, uint64_t (&key)[4]) {
  names.clear();
  if (!folderKey(path, key)) return false;
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return true;
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool isAlias(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void makeFolder(const std::string& path) { (void)mkdir(path.c_str(), 0777); }

}  // namespace ks::standin::fsys
