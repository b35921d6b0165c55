#include "ks/zip/engine.h"
// Placeholder definitions until the engine lands; every operation fails with 27.
namespace ks::zip {
ArchiveHandle::~ArchiveHandle() = default;
ArchiveHandle::ArchiveHandle(ArchiveHandle&& o) noexcept : errorCode(o.errorCode), state(o.state) { o.state = nullptr; o.errorCode = 0; }
ArchiveHandle& ArchiveHandle::operator=(ArchiveHandle&& o) noexcept { errorCode = o.errorCode; state = o.state; o.state = nullptr; o.errorCode = 0; return *this; }
OpenMode GetOpenMode(const ArchiveHandle&) noexcept { return OpenMode::None; }
bool IsZip64(const ArchiveHandle&) noexcept { return false; }
uint32_t EntryCount(const ArchiveHandle&) noexcept { return 0; }
bool EntryIsDirectory(const ArchiveHandle&, uint32_t) noexcept { return false; }
bool DescribeEntry(ArchiveHandle& h, uint32_t, EntryRecord&) noexcept { h.errorCode = 27; return false; }
std::string_view EntryName(const ArchiveHandle&, uint32_t) noexcept { return {}; }
bool ReaderOpenFile(ArchiveHandle& h, std::u16string_view) noexcept { h.errorCode = 27; return false; }
bool ExtractToMemory(ArchiveHandle& h, uint32_t, void*, size_t) noexcept { h.errorCode = 27; return false; }
bool ExtractToFile(ArchiveHandle& h, uint32_t, std::u16string_view) noexcept { h.errorCode = 27; return false; }
bool ReaderEnd(ArchiveHandle& h) noexcept { h.errorCode = 27; return false; }
bool BeginArchiveFile(ArchiveHandle& h, std::u16string_view, bool) noexcept { h.errorCode = 27; return false; }
bool BeginFromReader(ArchiveHandle& h, std::u16string_view, bool) noexcept { h.errorCode = 27; return false; }
bool AddEmptyEntry(ArchiveHandle& h, const char*, size_t, const void*, uint16_t) noexcept { h.errorCode = 27; return false; }
bool AddFileFromPath(ArchiveHandle& h, const char*, size_t, std::u16string_view, const void*, uint16_t, int32_t, Progress) noexcept { h.errorCode = 27; return false; }
bool FinalizeArchive(ArchiveHandle& h) noexcept { h.errorCode = 27; return false; }
bool EndArchive(ArchiveHandle& h) noexcept { h.errorCode = 27; return false; }
}  // namespace ks::zip
