// One entry's central-directory description, copied out of the archive. It is
// the instance data of the plugin's ZipEntry class, so its fields and their
// order are fixed; it refers to nothing and outlives the archive.
#pragma once

#include <cstdint>

namespace ks::zip {

struct EntryRecord {
  uint32_t fileIndex;           // position in the central directory, from 0
  uint64_t centralDirOffset;    // header offset from the start of the central directory, as stored
  uint16_t versionMadeBy;
  uint16_t versionNeeded;
  uint16_t flags;
  uint16_t method;              // 0 stored, 8 deflated
  int64_t time;                 // stored DOS date and time read as local time, seconds since 1970
  uint32_t crc32;
  uint64_t compressedSize;
  uint64_t uncompressedSize;
  uint16_t internalAttributes;
  uint32_t externalAttributes;
  uint64_t localHeaderOffset;   // as stored, before any shift of prepended data
  uint32_t commentSize;         // bytes kept in comment, at most 511
  int32_t isDirectory;          // name ends in "/" or external attribute bit 0x10
  int32_t isEncrypted;          // flag bit 0 or 6
  int32_t isSupported;          // method 0 or 8, none of flag bits 0, 5, 6
  char name[512];               // first 511 bytes of the name at most, NUL-terminated
  char comment[512];            // first 511 bytes of the comment at most, NUL-terminated
};

}  // namespace ks::zip
