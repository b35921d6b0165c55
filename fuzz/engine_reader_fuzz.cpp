// Fuzz target: the archive engine's reader. The input is an archive file; it is
// opened, every entry listed, described and extracted to memory and to a file.
// Properties: no memory error; a failed call leaves a code from the one table;
// an entry that extracts both ways gives the same bytes each way.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ks/zip/engine.h"

namespace {

using namespace ks::zip;

// Entries stated larger than this are only probed, so one input stays fast.
constexpr uint64_t kMaxExtract = 4u << 20;
// A crafted central directory may list very many entries; the rest add nothing.
constexpr uint32_t kMaxEntries = 2048;

bool knownFailure(int32_t code) {
  return code > 0 && std::strcmp(errorMeaning(code), "unknown error") != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ks::fuzz::ScratchDir dir("ks-fuzz-engine-");
  const auto archive = dir.path() / "in.zip";
  const auto out = dir.path() / "out.bin";
  ks::fuzz::writeFile(archive, data, size);

  ArchiveHandle h;
  if (!ReaderOpenFile(h, archive.u16string())) {
    KS_FUZZ_CHECK(knownFailure(h.errorCode));
    KS_FUZZ_CHECK(GetOpenMode(h) == OpenMode::None);
    return 0;
  }
  KS_FUZZ_CHECK(GetOpenMode(h) == OpenMode::Reading);
  const uint32_t count = EntryCount(h);
  for (uint32_t i = 0; i < count && i < kMaxEntries; ++i) {
    (void)EntryIsDirectory(h, i);
    std::string_view name = EntryName(h, i);
    if (!name.empty()) KS_FUZZ_CHECK(name.data() != nullptr);
    // Touch every byte so that a view past its buffer shows under ASan.
    volatile unsigned sum = 0;
    for (char c : name) sum = sum + static_cast<unsigned char>(c);

    EntryRecord rec{};
    h.errorCode = 0;
    if (!DescribeEntry(h, i, rec)) {
      KS_FUZZ_CHECK(knownFailure(h.errorCode));
      continue;
    }
    KS_FUZZ_CHECK(rec.fileIndex == i);
    KS_FUZZ_CHECK(rec.name[sizeof rec.name - 1] == '\0');
    KS_FUZZ_CHECK(rec.comment[sizeof rec.comment - 1] == '\0');
    KS_FUZZ_CHECK(rec.commentSize <= 511);

    // The probe without a buffer never succeeds for an entry with data.
    h.errorCode = 0;
    if (!ExtractToMemory(h, i, nullptr, 0)) KS_FUZZ_CHECK(knownFailure(h.errorCode));

    std::string memory;
    bool inMemory = false;
    if (rec.uncompressedSize <= kMaxExtract) {
      std::vector<unsigned char> buffer(static_cast<size_t>(rec.uncompressedSize));
      h.errorCode = 0;
      inMemory = ExtractToMemory(h, i, buffer.data(), buffer.size());
      if (inMemory)
        memory.assign(buffer.begin(), buffer.end());
      else
        KS_FUZZ_CHECK(knownFailure(h.errorCode));
    } else {
      // Too large to extract here: a small buffer must be refused, except for
      // a directory, which extracts as nothing whatever size it states.
      unsigned char small[16];
      h.errorCode = 0;
      if (!rec.isDirectory) {
        KS_FUZZ_CHECK(!ExtractToMemory(h, i, small, sizeof small));
        KS_FUZZ_CHECK(knownFailure(h.errorCode));
      }
      continue;
    }

    h.errorCode = 0;
    const bool toFile = ExtractToFile(h, i, out.u16string());
    if (!toFile) {
      KS_FUZZ_CHECK(knownFailure(h.errorCode));
    } else if (inMemory && !rec.isDirectory) {
      KS_FUZZ_CHECK(ks::fuzz::readFile(out) == memory);
    }
    std::error_code ec;
    std::filesystem::remove(out, ec);
  }
  KS_FUZZ_CHECK(ReaderEnd(h));
  KS_FUZZ_CHECK(GetOpenMode(h) == OpenMode::None);
  return 0;
}
