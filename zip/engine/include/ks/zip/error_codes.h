// The one table of failure codes: the plugin's own negative LastError values
// and the archive engine's positive errorCode values. The plugin, the tools
// and the tests all read this table.
#pragma once

#include <cstdint>

namespace ks::zip {

// X(value, identifier, meaning)
#define KS_ZIP_ERROR_CODES(X)                                                              \
  X(0, kOk, "no failure")                                                                  \
  X(-1, kNotOpen, "no archive is open")                                                    \
  X(-2, kNilArgument, "a required argument is nil or empty, or a native path cannot be read") \
  X(-3, kIsFolder, "the item is a folder where a file is required")                        \
  X(-4, kIndexOutOfRange, "the entry index is not below the entry count")                  \
  X(-5, kIsDirectoryEntry, "the entry is a directory where file content is required")      \
  X(-100, kConversionFailed, "converting a string failed, or the result is empty")         \
  X(2, kTooManyFiles, "too many entries for the archive form")                             \
  X(3, kFileTooLarge, "an archive or offset too large for the archive form")               \
  X(4, kUnsupportedMethod, "unsupported compression method")                               \
  X(5, kUnsupportedEncryption, "unsupported encryption, patched entry or masked headers")  \
  X(6, kUnsupportedFeature,                                                                \
    "unsupported feature: a directory or unsupported entry, or (appending) over 256 KiB "  \
    "after the central directory")                                                         \
  X(7, kEndRecordNotFound, "end of central directory record not found")                    \
  X(8, kNotAnArchive, "not an archive: too short or no valid end record")                  \
  X(9, kInvalidHeader, "invalid or corrupted header")                                      \
  X(10, kMultiDisk, "multi-disk archive")                                                  \
  X(11, kDecompressionFailed,                                                              \
    "decompression failed: damaged or unreadable data, more data than stated, or a "       \
    "CRC-32 mismatch extracting to a file")                                                \
  X(12, kCompressionFailed, "compression failed")                                          \
  X(13, kSizeMismatch, "the data is shorter than the entry's stated size")                 \
  X(14, kCrcMismatch, "CRC-32 mismatch extracting into memory (a String)")                 \
  X(15, kCentralDirTooLarge, "central directory too large")                                \
  X(16, kAllocFailed, "memory allocation failed")                                          \
  X(17, kOpenFailed, "opening a file failed")                                              \
  X(19, kWriteFailed, "file write failed")                                                 \
  X(20, kReadFailed, "reading a file failed")                                              \
  X(21, kCloseFailed, "flushing or closing a file failed")                                 \
  X(22, kSeekFailed, "file seek failed")                                                   \
  X(23, kStatFailed, "reading a file's status failed")                                     \
  X(24, kInvalidParameter, "invalid parameter or wrong state of the handle")               \
  X(25, kInvalidFilename, "invalid entry name")                                            \
  X(26, kBufferTooSmall, "the entry is too large to extract into a String (2 GiB or more)") \
  X(27, kInternalError, "internal error")                                                  \
  X(28, kFileReplaced, "another file is now at the archive's path")                        \
  X(29, kArchiveTooLarge, "archive too large for the archive form")                        \
  X(31, kWriteCallbackFailed, "writing the extracted data failed")

// The enumerators are generated from the table above, one per row, so a new code needs just a new
// row and errorMeaning learns it too. The enum is unscoped with int32_t beneath it: its names
// convert implicitly to the int32_t that errorMeaning and ArchiveHandle::errorCode use, and the
// negative values fit. Numbers without a row, such as 1, 18 and 30, have no name here.
enum ErrorCode : int32_t {
// Uses the first two columns and drops the meaning: the row for 2 expands to `kTooManyFiles =
// (2),`. The comma left after the last row is legal in an enum.
#define KS_ZIP_ENUM_(value, id, meaning) id = (value),
  KS_ZIP_ERROR_CODES(KS_ZIP_ENUM_)
#undef KS_ZIP_ENUM_
};

// The meaning of a code from the table; "unknown error" for any other value.
constexpr const char* errorMeaning(int32_t code) noexcept {
  // A value used by two rows would give two equal case labels and stop the compilation, whereas
  // the enum alone would accept both names. This switch is thus what keeps the table's values
  // unique. The result points to a string literal, so it is never null, stays valid for the whole
  // run and must not be freed.
  switch (code) {
// Uses the value and the meaning and drops the identifier. Every case returns, so none runs on
// into the next.
#define KS_ZIP_CASE_(value, id, meaning) \
  case (value):                          \
    return meaning;
    // Meanings written as several adjacent literals, like that of code 6, arrive as one macro
    // argument and are joined into one string; commas inside the quotes do not split them.
    KS_ZIP_ERROR_CODES(KS_ZIP_CASE_)
#undef KS_ZIP_CASE_
  }
  // Reached by a number that has no row, for instance 18 or -6.
  return "unknown error";
}

}  // namespace ks::zip
