// What the stand-in host needs of the operating system: plugin loading and
// the file system under FolderItem. One file per platform, chosen by the
// build; paths are UTF-8 here on every platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ks::standin::fsys {

// REALPluginMain of the library, loaded for the life of the process; nullptr
// with `why` set when it cannot be loaded or has no such export.
void* loadPluginMain(const std::filesystem::path& library, std::string& why);

// A path as the host keeps it (UTF-8) and back.
std::string fromPath(const std::filesystem::path& p);
std::filesystem::path toPath(std::string_view utf8);

// The path with "." and ".." resolved and no separator at its end.
std::string normalPath(std::string_view p);
// The last name of the path; empty for a root.
std::string lastComponent(const std::string& path);
std::string joinPath(const std::string& folder, std::string_view name);
// A Child name the host refuses: one that would reach past one component.
bool nameRefused(std::string_view name);

// The folder's names in byte order ("." and ".." left out) and a key that
// changes when the folder does; false when it is no folder.
bool listFolder(const std::string& path, std::vector<std::string>& names, uint64_t (&key)[4]);
// The key alone; false when the path is no folder.
bool folderKey(const std::string& path, uint64_t (&key)[4]);

bool exists(const std::string& path);   // a dangling link exists
bool isAlias(const std::string& path);  // a link or other reparse point, not followed
bool isFolder(const std::string& path); // links followed
void makeFolder(const std::string& path);  // failures are silent, as in the real host

}  // namespace ks::standin::fsys
