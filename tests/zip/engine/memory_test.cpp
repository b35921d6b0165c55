// Operations run with each of their allocations failing in turn, through this
// program's own operator new: every one reports 16 and leaves the handle as
// it promises, where an allocation that threw out of a noexcept operation
// would end the process. A program of its own, since it replaces operator new.
#include <cstdlib>
#include <new>

#include "test_util.h"

namespace {

long gFailAt = 0;       // the allocation, counted from 1, that fails; 0: none
long gAllocations = 0;  // made since the count was armed

void* allocate(std::size_t size) noexcept {
  if (gFailAt != 0 && ++gAllocations == gFailAt) return nullptr;
  return std::malloc(size ? size : 1);
}

void* allocateOrThrow(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every form the engine uses, so that none is left to the run-time's (or a
// sanitizer's) own and freed here.
void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace ks::zip::test {
namespace {

// A name past the short-string buffer, so that converting it allocates.
constexpr char kLongName[] = "a-name-longer-than-fifteen-bytes";

struct World {
  TempDir dir;
  fs::path plainZip = dir / "plain.zip";
  fs::path deflatedZip = dir / "deflated.zip";
  fs::path source = dir / "source-file.bin";
  // The paths as the operations take them, made before any allocation fails.
  std::u16string plain = u16(plainZip), deflated = u16(deflatedZip), folderPath = u16(dir.path()),
                 sourcePath = u16(source), newZip = u16(dir / "new.zip"), longPath;
  ExtractFolder folder;
  World() {
    writeFile(source, mixedBytes(5000));
    writeArchive(plainZip, {{"s.bin", mixedBytes(3000), 0}}, false, dir.path());
    writeArchive(deflatedZip, {{"d.bin", mixedBytes(3000), 6}}, false, dir.path());
    longPath = u16(dir / kLongName);
  }
};

struct Case {
  const char* what;
  void (*prepare)(World&, ArchiveHandle&);  // runs with every allocation served
  bool (*act)(World&, ArchiveHandle&);      // runs with one allocation failing
  OpenMode after;                           // the handle's mode once it failed
};

void nothing(World&, ArchiveHandle&) {}
void openPlain(World& w, ArchiveHandle& h) { ASSERT_TRUE(ReaderOpenFile(h, w.plain)); }
void openDeflated(World& w, ArchiveHandle& h) {
  ASSERT_TRUE(ReaderOpenFile(h, w.deflated));
}
void openFolder(World& w, ArchiveHandle& h) {
  openPlain(w, h);
  ASSERT_TRUE(OpenExtractFolder(h, w.folder, w.folderPath));
}
void beginWriting(World& w, ArchiveHandle& h) {
  ASSERT_TRUE(BeginArchiveFile(h, w.newZip, false));
}

TEST(EngineMemory, EachFailedAllocationGives16) {
  const Case cases[] = {
      {"open", nothing, [](World& w, ArchiveHandle& h) { return ReaderOpenFile(h, w.plain); },
       OpenMode::None},
      {"extract to a path", openDeflated,
       [](World& w, ArchiveHandle& h) { return ExtractToFile(h, 0, w.longPath); },
       OpenMode::Reading},
      {"open the destination folder", openPlain,
       [](World& w, ArchiveHandle& h) { return OpenExtractFolder(h, w.folder, w.folderPath); },
       OpenMode::Reading},
      {"make a folder inside it", openFolder,
       [](World& w, ArchiveHandle& h) { return EnterFolder(h, w.folder, kLongName, true); },
       OpenMode::Reading},
      {"look at a name inside it", openFolder,
       [](World& w, ArchiveHandle& h) {
         bool taken = false;
         return NameTakenIn(h, w.folder, kLongName, taken);
       },
       OpenMode::Reading},
      {"extract a new file inside it", openFolder,
       [](World& w, ArchiveHandle& h) { return ExtractToNewFileIn(h, 0, w.folder, kLongName); },
       OpenMode::Reading},
      {"create", nothing,
       [](World& w, ArchiveHandle& h) { return BeginArchiveFile(h, w.newZip, false); },
       OpenMode::None},
      {"add a file", beginWriting,
       [](World& w, ArchiveHandle& h) {
         return AddFileFromPath(h, "f", 1, w.sourcePath, nullptr, 0, 6);
       },
       OpenMode::Writing},
      // The reader goes on: its file is still open and readable.
      {"append to what was read", openPlain,
       [](World& w, ArchiveHandle& h) { return BeginFromReader(h, w.plain, false); },
       OpenMode::Reading},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    long k = 1;
    for (;; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k));
      ArchiveHandle h;
      w.folder = ExtractFolder{};
      fs::remove_all(w.dir / kLongName);  // what an earlier round made
      c.prepare(w, h);
      ASSERT_FALSE(HasFatalFailure());
      gAllocations = 0;
      gFailAt = k;
      const bool worked = c.act(w, h);
      gFailAt = 0;
      if (gAllocations < k) {  // every allocation was served: the operation is done
        EXPECT_TRUE(worked) << h.errorCode;
        break;
      }
      EXPECT_FALSE(worked);
      EXPECT_EQ(h.errorCode, kAllocFailed);
      EXPECT_EQ(GetOpenMode(h), c.after);
      if (c.after == OpenMode::Reading) {
        uint8_t bytes[3000];
        EXPECT_TRUE(ExtractToMemory(h, 0, bytes, sizeof bytes)) << h.errorCode;
      }
    }
    EXPECT_GT(k, 1) << "the operation allocated nothing that could fail";
  }
}

}  // namespace
}  // namespace ks::zip::test
