// The records and tables of asynchronous calls cross from the effects to the
// base plugin: the effects allocate them, the base plugin (loaded as a
// library of its own, with its own copy of the run-time) frees the records
// and calls the effects' cleanups for the tables. Every block must end up
// released into the shared heap itself, as the platform's heap tells it.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "classes.h"
#include "heap.h"
#include "heap_probe.h"
#include "ks/job_heap.h"
#include "ks/rawbitmap_abi.h"
#include "ks/standin/testing.h"

namespace ks::standin {
namespace {

namespace fx = ks::effects;
using ks::testing::BlockState;
using ks::testing::heapBlockState;

std::mutex blocksLock;
std::vector<void*> blocks;  // every block the effects took, in order

void* recordingHeap(size_t bytes, bool zeroed) noexcept {
  void* p = jobHeapAllocate(bytes, zeroed);
  std::lock_guard lk(blocksLock);
  if (p) blocks.push_back(p);
  return p;
}

int completions = 0;
void onComplete(KSObject, KSObject, KSObject) { ++completions; }

constexpr const char* kBitmapConstructor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as "
    "Integer,imageFormat as RawBitmap.RawBitmapFormat)";

class SharedHeap : public HostTest {
 protected:
  void SetUp() override {
    if (heapBlockState(this) == BlockState::unknown)
      GTEST_SKIP() << "this build cannot ask the heap whether a block is allocated; the "
                      "AddressSanitizer configuration and the Windows builds can";
    start({.version = 2020.0}, {"KSRawBitmap"});
    fx::pluginMain(host->resolver());
    fx::setHeapAllocator(&recordingHeap);
  }
  void TearDown() override {
    fx::setHeapAllocator(nullptr);
    blocks.clear();
    if (host) HostTest::TearDown();
  }
};

TEST_F(SharedHeap, TheProbeSeesABlockAllocatedThenReleased) {
  void* p = jobHeapAllocate(100, false);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(heapBlockState(p), BlockState::inUse);
  jobHeapFree(p);
  EXPECT_EQ(heapBlockState(p), BlockState::released);
}

// A table effect hands over a record and its tables (the record freed by the
// engine, the tables by the effect's cleanup, which the engine calls); a
// kernel effect hands over its record alone.
TEST_F(SharedHeap, AsynchronousRecordsAndTablesAreReleasedIntoTheSharedHeap) {
  const char* const async =
      "ApplyAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)";
  const char* const inPlaceAsync =
      "ApplyInPlaceAsync(source as RawBitmap, completeTarget as Object, completeMethod as Ptr)";
  const struct {
    const char* effect;
    const char* method;
  } cases[] = {{"ExposureEffectRaw", async},
               {"EqualizeEffectRaw", inPlaceAsync},
               {"RankOrderEffectRaw", async}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.effect) + " " + c.method);
    {
      std::lock_guard lk(blocksLock);
      blocks.clear();
    }
    completions = 0;
    Ref source = host->create("RawBitmap");
    host->call(source, kBitmapConstructor, nullptr, intptr_t{6}, intptr_t{5}, intptr_t{24},
               intptr_t{5});
    Ref effect = host->create(c.effect);
    host->call(effect, c.method, source, nullptr, reinterpret_cast<void*>(&onComplete));
    ASSERT_TRUE(host->waitUntil([] { return completions > 0; }));
    std::lock_guard lk(blocksLock);
    ASSERT_FALSE(blocks.empty()) << "the asynchronous form took nothing from the heap";
    for (size_t i = 0; i < blocks.size(); ++i)
      EXPECT_EQ(heapBlockState(blocks[i]), BlockState::released) << "block " << i;
  }
}

}  // namespace
}  // namespace ks::standin
