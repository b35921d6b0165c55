// The base plugin in the stand-in host: its classes, and every route of the
// engine table (new bitmap, in place, asynchronous) with its references,
// records and completions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine.h"
#include "images.h"
#include "ks/job_heap.h"
#include "ks/standin/testing.h"

namespace ks::rawbitmap {
namespace {

using standin::Ref;
using testing::Tables;

// The declaration text host->call is given to name the constructor. The arguments passed along
// with it must follow its order: block, width, height, rowBytes, format.
constexpr const char* kConstructor =
    "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as "
    "Integer,imageFormat as RawBitmap.RawBitmapFormat)";
constexpr const char* kMaskConstructor =
    "Constructor(bitMap as RawBitmap, inverted as Boolean, activeChannel as UInt8)";

// What asynchronous completions and cleanups saw, on the host thread.
struct AsyncLog {
  // Set to the thread that runs the test; onComplete counts a completion arriving on another
  // thread in offThread.
  std::thread::id hostThread;
  int completions = 0;
  int nilResults = 0;
  int offThread = 0;
  int cleanups = 0;
  // The pixels are copied inside the completion, so a test can compare them after the result
  // object is gone.
  std::vector<std::vector<uint8_t>> resultBytes;  // in completion order
  standin::Host* host = nullptr;
};
// The callbacks are plain functions without captures, so they reach the running test's log through
// this pointer. It is valid from SetUp to the end of TearDown.
AsyncLog* asyncLog = nullptr;

// A nil result means refused or cancelled work: it is counted and the function returns before
// touching pixels, so resultBytes holds an entry for successful jobs alone.
void onComplete(KSObject, KSObject, KSObject result) {
  AsyncLog& log = *asyncLog;
  log.completions++;
  if (std::this_thread::get_id() != log.hostThread) log.offThread++;
  if (!result) {
    log.nilResults++;
    return;
  }
  auto* d = static_cast<RawBitmapData*>(log.host->classData(result, "RawBitmap"));
  log.resultBytes.emplace_back(d->pixels, d->pixels + d->bytesTotal);
}

bool onCleanup(KSObject, void* job) {
  asyncLog->cleanups++;
  EXPECT_NE(job, nullptr);
  return true;
}

// Fixture that starts a host with the plugin loaded and creates one effect. The engine is reached
// through that effect's class data, so the tests exercise the plugin's own copy and not one linked
// into the test program.
class RawBitmapPlugin : public standin::HostTest {
 protected:
  void SetUp() override {
    // The host has to be running before the lines below use it, and asyncLog must be set before a
    // test starts work that can complete.
    start({}, {"KSRawBitmap"});
    log.hostThread = std::this_thread::get_id();
    log.host = &*host;
    asyncLog = &log;
    effect = host->create("MPImageFilterRaw");
    base = static_cast<FilterBaseData*>(host->classData(effect.get(), "MPImageFilterRaw"));
  }
  // The plugin carries its own engine (and thread count): reach it through the host.
  void setThreads(intptr_t count) {
    host->call(effect, "SetThreadCount(count as Integer)", count);
  }
  void TearDown() override {
    // The thread count outlives this effect, so 0 puts the automatic count back for the next test.
    // The effect is null if SetUp stopped early.
    if (effect) setThreads(0);
    // The effect is an object of the host and has to go before the host is torn down. The log
    // pointer is cleared last, so a callback during teardown still finds its log.
    effect.reset();
    standin::HostTest::TearDown();
    asyncLog = nullptr;
  }

  // Without a block the bitmap gets pixels of its own. Bad arguments still give an object back,
  // one whose record says it is not valid, so callers that expect pixels must pass a consistent
  // size.
  Ref bitmap(intptr_t width, intptr_t height, intptr_t rowBytes, intptr_t format,
             KSObject block = nullptr) {
    Ref b = host->create("RawBitmap");
    host->call(b, kConstructor, block, width, height, rowBytes, format);
    return b;
  }
  // Repeats the image's rowBytes as well as its size, so both buffers have the same length and one
  // memcpy carries the padding bytes along with the pixels.
  Ref bitmapOf(const testing::Image& image) {
    const RawBitmapData& s = image.data;
    Ref b = bitmap(s.width, s.height, s.rowBytes, s.imageFormat);
    std::memcpy(data(b)->pixels, image.bytes.data(), image.bytes.size());
    return b;
  }
  Ref maskOver(const Ref& bits, bool inverted = false) {
    Ref m = host->create("RawBitmapMask");
    host->call(m, kMaskConstructor, bits, inverted, uint8_t{0});
    return m;
  }
  // Points into the object's own record, so the pointer is good only while a reference keeps that
  // bitmap alive.
  RawBitmapData* data(const Ref& b) {
    return static_cast<RawBitmapData*>(host->classData(b.get(), "RawBitmap"));
  }
  // Takes all rowBytes * height bytes, padding included, so comparisons also catch stray writes
  // between rows.
  std::vector<uint8_t> bytesOf(const Ref& b) {
    const RawBitmapData* d = data(b);
    return {d->pixels, d->pixels + d->bytesTotal};
  }
  template <class F>
  F lut(int32_t selector) {
    return reinterpret_cast<F>(base->engine->getLutRoutine(selector));
  }
  void waitForCompletions(int count) {
    // Uses >= so that an extra completion cannot make the wait run into its limit; tests that care
    // about the exact number compare it afterwards.
    EXPECT_TRUE(host->waitUntil([&] { return log.completions >= count; }, 30));
  }

  // A member of the fixture, so a test starts with zero counts; a test that loops over several
  // jobs has to reset it itself.
  AsyncLog log;
  Ref effect;
  // Belongs to effect and dangles once that is released.
  FilterBaseData* base = nullptr;
};

// --- Classes ---

TEST_F(RawBitmapPlugin, RegistersItsClassesAndFormats) {
  for (const char* name : {"RawBitmap", "RawBitmapMask", "KestrunColors.RGBColor", "MPImageFilterRaw"})
    EXPECT_NE(host->findClass(name), nullptr) << name;
  EXPECT_EQ(host->pluginStructureVersion(), KS_PLUGIN_STRUCTURE_VERSION);
  const standin::RegisteredClass* cls = host->findClass("RawBitmap");
  ASSERT_EQ(cls->enums.size(), 1u);
  EXPECT_EQ(cls->enums[0].name, "RawBitmapFormat");
  // Ties the registered enum to the engine's format table: a format added to one and not to the
  // other fails here.
  EXPECT_EQ(cls->enums[0].entries.size(), std::size(kPixelFormats));
  EXPECT_EQ(cls->enums[0].entries[0].text, "GREY8 = 0");
  EXPECT_EQ(base->engine->runJob != nullptr, true);
}

TEST_F(RawBitmapPlugin, ConstructorRefusesBadArgumentsWithoutCrashing) {
  // The rows vary one valid shape. At format 5 a pixel takes 4 bytes, so width 4 needs 16: 20 is
  // accepted as padding, 15 is refused as too short.
  struct Row {
    intptr_t width, height, rowBytes, format;
    bool valid;
  } rows[] = {
      {4, 3, 16, 5, true},      {4, 3, 20, 5, true},   // padded
      {5, 2, 5, 0, true},       {0, 3, 16, 5, false},  {4, -1, 16, 5, false},
      {4, 3, 15, 5, false},     {4, 3, 16, 20, false}, {4, 3, 16, -1, false},
      {3, 3, 9, 1, false},      // odd rowBytes for 16-bit samples
      {60000, 60000, 240000, 5, false},                // rowBytes * height overflows int32
      {INTPTR_MAX, 1, 16, 5, false},
  };
  // The arguments are pointer-sized while the record's fields are narrower, so range checks must
  // come before any narrowing. For 60000 rows of 240000 bytes the product is 14,400,000,000, far
  // beyond the int32 limit of 2,147,483,647.
  for (const Row& r : rows) {
    Ref b = bitmap(r.width, r.height, r.rowBytes, r.format);
    const RawBitmapData* d = data(b);
    // The record and the IsValid property are read separately, as engine code uses the first and
    // scripts the second.
    EXPECT_EQ(d->isValid != 0, r.valid) << "row " << (&r - rows);
    EXPECT_EQ(host->get<bool>(b, "IsValid"), r.valid);
    if (r.valid) {
      EXPECT_EQ(d->bytesTotal, r.rowBytes * r.height);
      // ASSERT stops at the first byte that is not zero instead of reporting thousands of them.
      // Padding has to be zero too.
      for (int32_t i = 0; i < d->bytesTotal; ++i) ASSERT_EQ(d->pixels[i], 0);
    } else {
      // A refused bitmap must not keep a pixel pointer that later code could follow.
      EXPECT_EQ(d->pixels, nullptr);
    }
  }
  // Held in a named Ref because grey points into its record; a temporary would be released at the
  // end of the statement.
  Ref greyBitmap = bitmap(5, 2, 5, 0);
  const RawBitmapData* grey = data(greyBitmap);
  EXPECT_EQ(grey->bytesPerPixel, 1);
  EXPECT_EQ(grey->alphaOffset, kNoChannel);
  EXPECT_EQ(grey->hasAlpha, 0);
}

TEST_F(RawBitmapPlugin, BitmapOverABlockUsesAndHoldsItsBytes) {
  // 24 bytes are exactly two rows of 12, so the bitmap below fits with nothing to spare.
  Ref block = host->memoryBlock(std::vector<uint8_t>(24, 7));
  const auto* view = reinterpret_cast<const KSMemoryBlockView*>(block.get());
  // Counts are compared with this starting value, so the test does not depend on how many
  // references the host itself holds.
  const int32_t before = host->refCount(block.get());
  {
    Ref b = bitmap(3, 2, 12, 5, block.get());
    EXPECT_TRUE(data(b)->isValid);
    EXPECT_EQ(data(b)->pixels, view->data);
    EXPECT_EQ(host->refCount(block.get()), before + 1);
    // Writes the last byte of the block: row 1 starts at 12, pixel 2 adds 8, channel 3 adds 3,
    // giving index 23. The value 300 does not fit 8 bits and is stored as 44.
    host->call(b, "SetSample(x as Integer, y as Integer, channel as Integer, value as Integer)",
               intptr_t{2}, intptr_t{1}, intptr_t{3}, intptr_t{300});
    EXPECT_EQ(static_cast<uint8_t*>(view->data)[12 + 8 + 3], 300 & 0xFF);
    EXPECT_EQ((host->call<intptr_t>(b, "Sample(x as Integer, y as Integer, channel as Integer) as Integer",
                                    intptr_t{2}, intptr_t{1}, intptr_t{3})),
              300 & 0xFF);
    // x = 3 is one past the last column of a bitmap 3 wide. Reading outside gives -1, which no
    // real sample can be.
    EXPECT_EQ((host->call<intptr_t>(b, "Sample(x as Integer, y as Integer, channel as Integer) as Integer",
                                    intptr_t{3}, intptr_t{0}, intptr_t{0})),
              -1);
    // Three rows of 12 need 36 bytes and the block has 24. The refused bitmap must not take a
    // reference either, hence the unchanged count while it is still alive.
    Ref tooSmall = bitmap(3, 3, 12, 5, block.get());
    EXPECT_FALSE(data(tooSmall)->isValid);
    EXPECT_EQ(host->refCount(block.get()), before + 1);
  }
  EXPECT_EQ(host->refCount(block.get()), before);

  // Larger than the 16 bytes to be copied, so the return value shows the bitmap's size and not the
  // block's. The sample set below lands at 8 + 4 + 2 = 14.
  Ref copy = host->memoryBlock(std::vector<uint8_t>(30, 0));
  Ref b = bitmap(2, 2, 8, 6);
  host->call(b, "SetSample(x as Integer, y as Integer, channel as Integer, value as Integer)",
             intptr_t{1}, intptr_t{1}, intptr_t{2}, intptr_t{9});
  EXPECT_EQ(host->call<intptr_t>(b, "CopyPixels(block as MemoryBlock) as Integer", copy), 16);
  EXPECT_EQ(static_cast<uint8_t*>(reinterpret_cast<const KSMemoryBlockView*>(copy.get())->data)[14], 9);
}

TEST_F(RawBitmapPlugin, ReusedPixelBuffersNeverReachTheConstructorDirty) {
  // Large enough for released pixels to be kept for reuse.
  const intptr_t side = 1200, rowBytes = side * 4;
  // 1200 * 4800 = 5,760,000 bytes.
  const size_t bytes = static_cast<size_t>(rowBytes * side);
  const Tables tables(2);
  LutJob job{};
  tables.into(&job, false);
  auto apply = lut<ApplyLutFn>(KS_LUT_APPLY);
  Ref source = bitmap(side, side, rowBytes, 5);
  std::memset(data(source)->pixels, 0xC3, bytes);
  const uint8_t* reused = nullptr;
  {
    Ref out = Ref::adopt(apply(base, source.get(), nullptr, &job, 5, 1));
    // Kept for its address alone: the buffer is given back at the end of this scope, so it must
    // not be read through this pointer.
    reused = data(out)->pixels;
  }
  {
    Ref again = Ref::adopt(apply(base, source.get(), nullptr, &job, 5, 1));
    EXPECT_EQ(data(again)->pixels, reused) << "a released result's buffer serves the next one";
    // Reused memory arrives with old contents, so the engine has to write the whole result. The
    // last pixel shows that the work reached the end of the buffer.
    EXPECT_EQ(data(again)->pixels[bytes - 2], tables.b8[0xC3]);  // the last blue sample
  }
  // The results above have been released, so their used buffer may be handed out here. A
  // constructed bitmap promises zeros, and the count below fails on a single leftover byte.
  Ref fresh = bitmap(side, side, rowBytes, 5);
  const uint8_t* p = data(fresh)->pixels;
  EXPECT_EQ(std::count(p, p + bytes, 0), static_cast<ptrdiff_t>(bytes)) << "zero-filled";
}

TEST_F(RawBitmapPlugin, MaskReadsItsBitmapAndHoldsIt) {
  Ref bits = bitmap(2, 1, 2, 0);
  data(bits)->pixels[1] = 200;
  Ref mask = maskOver(bits, true);
  // One reference is the test's own, the other the mask's.
  EXPECT_EQ(host->refCount(bits.get()), 2);
  EXPECT_EQ(host->call<intptr_t>(mask, "Value8(x as Integer, y as Integer) as Integer", intptr_t{1},
                                 intptr_t{0}),
            55);
  // An 8-bit value is widened by 257, which takes 255 to exactly 65535. Here 200 becomes 51400,
  // and inverted 14135.
  EXPECT_EQ(host->call<intptr_t>(mask, "Value16(x as Integer, y as Integer) as Integer",
                                 intptr_t{1}, intptr_t{0}),
            65535 - 200 * 257);
  const auto* m = static_cast<RawBitmapMaskData*>(host->classData(mask.get(), "RawBitmapMask"));
  // The function table takes the row value first and then x, the reverse of Value8 above. The row
  // value normally comes from maskRow8; 0 stands for the first row.
  EXPECT_EQ(m->functions->maskValue8(const_cast<RawBitmapMaskData*>(m), 0, 1), 55);
  mask.reset();
  EXPECT_EQ(host->refCount(bits.get()), 1);
}

TEST_F(RawBitmapPlugin, NewColourIsOpaqueBlack) {
  Ref c = host->create("KestrunColors.RGBColor");
  const auto* d = static_cast<RGBColorData*>(host->classData(c.get(), "KestrunColors.RGBColor"));
  EXPECT_EQ(d->red8 + d->green8 + d->blue8 + d->red16 + d->green16 + d->blue16, 0);
  EXPECT_EQ(d->alpha8, 255);
  EXPECT_EQ(d->alpha16, 65535);
  // The setters must write into the record that d already points at, since the engine reads the
  // fields there directly.
  host->set<uint16_t>(c, "Green16", 1234);
  host->set<uint8_t>(c, "Blue8", 9);
  EXPECT_EQ(d->green16, 1234);
  EXPECT_EQ(host->get<uint8_t>(c, "Blue8"), 9);
}

TEST_F(RawBitmapPlugin, ThreadCountIsProcessWide) {
  host->call(effect, "SetThreadCount(count as Integer)", intptr_t{3});
  EXPECT_EQ(host->call<intptr_t>(effect, "ThreadCount() as Integer"), 3);
  host->call(effect, "SetThreadCount(count as Integer)", intptr_t{0});
  // 0 asks for the automatic count, which depends on the machine, so the test can demand no more
  // than at least one thread.
  EXPECT_GE(host->call<intptr_t>(effect, "ThreadCount() as Integer"), 1);
}

// A fixture of its own because RawBitmapPlugin starts a default host in SetUp, while this test has
// to choose the options for each start.
class RawBitmapHostVersions : public standin::HostTest {};

TEST_F(RawBitmapHostVersions, RegistersOnEveryHostVersion) {
  for (standin::HostOptions options : {standin::HostOptions{2012.0, true},
                                       standin::HostOptions{2020.0, false}}) {
    start(options, {"KSRawBitmap"});
    for (const char* name : {"RawBitmap", "RawBitmapMask", "KestrunColors.RGBColor",
                             "MPImageFilterRaw"})
      EXPECT_NE(host->findClass(name), nullptr) << name << " on " << options.version;
    // Ends this host before the next round starts another one.
    host.reset();
  }
}

// --- Table routines through every route ---

enum class Route { newBitmap, inPlace, async, asyncInPlace };

struct RouteCase {
  int32_t format;
  // Extra bytes at the end of a row. For 16-bit formats it has to be even, as the constructor
  // refuses an odd rowBytes there.
  int32_t padding;
  bool masked;
};

TEST_F(RawBitmapPlugin, TableRoutinesMatchTheReferenceOnEveryRoute) {
  const Tables tables(5);
  const RouteCase cases[] = {{0, 0, false}, {0, 3, true},  {2, 2, true},  {23, 0, false},
                             {5, 0, false}, {5, 4, true},  {6, 0, true},  {7, 8, false},
                             {4, 1, true},  {1, 2, true},  {11, 0, false}, {11, 6, true},
                             {17, 2, true}, {22, 0, true}, {15, 3, true}, {16, 0, false}};
  for (const RouteCase& c : cases) {
    const bool wide = findPixelFormat(c.format)->bitsPerChannel == 16;
    testing::Image src(13, 9, c.format, c.padding), expected(13, 9, c.format, c.padding);
    // The seed follows from the case, so a failure repeats with the same pixels.
    src.fillRandom(static_cast<uint32_t>(c.format + 100 * c.padding));
    testing::Image maskImage(13, 9, 0);
    maskImage.fillRandom(3);
    // The columns cover the blend's borders: 0 takes the mapped value, 255 keeps the source, the
    // rest mix. With source 100, mapped 200 and mask 128 the result is (100 * 128 + 200 * 127) >>
    // 8 = 149. Without its special case, 255 would turn a source of 100 into 99 when the mapped
    // value is 0.
    const uint32_t edges[] = {0, 1, 128, 254, 255};
    for (int32_t y = 0; y < 9; ++y)
      for (int x = 0; x < 5; ++x) maskImage.setSample(x, y, 0, edges[x]);
    // Built straight over the test image without a host object, so the expected pixels do not
    // depend on the mask class being right.
    RawBitmapMaskData referenceMask{};
    initMask(&referenceMask, &maskImage.data, false, 0);
    testing::referenceMap(src, expected, tables, c.masked ? &referenceMask : nullptr);
    // The formats argument decides which depths are accepted: 7 lets 16-bit images through, while
    // 5 refuses them with kEngineDepthRefused.
    const int32_t formats = wide ? 7 : 5;

    for (Route route : {Route::newBitmap, Route::inPlace, Route::async, Route::asyncInPlace}) {
      SCOPED_TRACE(::testing::Message() << "format " << c.format << ", padding " << c.padding
                                        << (c.masked ? ", masked" : "") << ", route "
                                        << static_cast<int>(route));
      // Made anew for each route, because the in-place routes overwrite their source.
      Ref source = bitmapOf(src);
      Ref maskBits = bitmapOf(maskImage);
      Ref mask = c.masked ? maskOver(maskBits) : Ref();
      // Starts the counts again at zero; otherwise waitForCompletions(1) would return at once on
      // the completion of an earlier route.
      log = AsyncLog{std::this_thread::get_id(), 0, 0, 0, 0, {}, &*host};
      std::vector<uint8_t> got;
      if (route == Route::newBitmap || route == Route::inPlace) {
        // A synchronous call is finished with the record when it returns, so the stack will do.
        // Asynchronous routes hand their record over to the engine, which gives it back, so theirs
        // must come from the shared job heap.
        LutJob job{};
        tables.into(&job, wide);
        if (route == Route::newBitmap) {
          Ref out = Ref::adopt(lut<ApplyLutFn>(KS_LUT_APPLY)(base, source.get(), mask.get(), &job,
                                                              formats, 1));
          ASSERT_TRUE(out);
          EXPECT_EQ(data(out)->rowBytes, data(source)->rowBytes);
          EXPECT_EQ(data(out)->imageFormat, c.format);
          got = bytesOf(out);
          EXPECT_EQ(bytesOf(source), src.bytes) << "source changed";
        } else {
          lut<ApplyLutInPlaceFn>(KS_LUT_APPLY_IN_PLACE)(base, source.get(), mask.get(), &job,
                                                        formats);
          got = bytesOf(source);
        }
        // Equal to the height, so the bands together covered each row once, with none skipped or
        // counted twice.
        EXPECT_EQ(job.header.rowsDone, 9);
        EXPECT_EQ(job.header.srcBitmap, data(source));
      } else {
        auto* job = static_cast<LutJob*>(jobHeapAllocate(sizeof(LutJob), true));
        tables.into(job, wide);
        const int32_t sourceRefs = host->refCount(source.get());
        if (route == Route::async)
          lut<ApplyLutAsyncFn>(KS_LUT_APPLY_ASYNC)(effect.get(), base, source.get(), mask.get(),
                                                   job, formats, 1, nullptr,
                                                   reinterpret_cast<void*>(onComplete), onCleanup);
        else
          lut<ApplyLutInPlaceAsyncFn>(KS_LUT_APPLY_IN_PLACE_ASYNC)(
              effect.get(), base, source.get(), mask.get(), job, formats, nullptr,
              reinterpret_cast<void*>(onComplete), onCleanup);
        // Read before the wait below, because completions are delivered on this thread and the
        // work's reference is gone once that has happened.
        EXPECT_EQ(host->refCount(source.get()), sourceRefs + 1) << "source held while working";
        waitForCompletions(1);
        EXPECT_EQ(host->refCount(source.get()), sourceRefs);
        // ASSERT, since the next line indexes the vector and a nil result would have left it
        // empty.
        ASSERT_EQ(log.resultBytes.size(), 1u);
        got = log.resultBytes[0];
        EXPECT_EQ(log.cleanups, 1);
        EXPECT_EQ(log.offThread, 0);
        if (route == Route::async) {
          EXPECT_EQ(bytesOf(source), src.bytes) << "source changed";
        }
      }
      // Compares padding as well. The reference copies the source's padding, so a new bitmap must
      // carry it over and an in-place call must leave it alone.
      EXPECT_EQ(got, expected.bytes);
      EXPECT_EQ(base->status, kEngineOk);
    }
  }
}

TEST_F(RawBitmapPlugin, RefusedCallsReachNoWorkerAndStillGiveBackTheRecord) {
  const Tables tables(1);
  Ref rgba16 = bitmap(4, 4, 32, 11);
  Ref rgba8 = bitmap(4, 4, 16, 5);
  // The inner bitmap's Ref is a temporary; the mask's own reference keeps it alive. It is 4 by 3
  // against an image of 4 by 4, one row short.
  Ref smallMask = maskOver(bitmap(4, 3, 4, 0));
  LutJob job{};
  tables.into(&job, false);
  auto apply = lut<ApplyLutFn>(KS_LUT_APPLY);
  EXPECT_EQ(apply(base, rgba16.get(), nullptr, &job, 5, 1), nullptr);
  EXPECT_EQ(base->status, kEngineDepthRefused);
  EXPECT_EQ(job.header.width, 0) << "header untouched by a refused call";
  EXPECT_EQ(apply(base, rgba8.get(), smallMask.get(), &job, 5, 1), nullptr);
  EXPECT_EQ(base->status, kEngineMaskSize);
  EXPECT_EQ(apply(base, nullptr, nullptr, &job, 5, 1), nullptr);
  EXPECT_EQ(base->status, kEngineBadArgument);

  // Static so that the lambda can use it without a capture, which a conversion to a plain function
  // pointer does not allow. It is set to zero separately because the initializer runs once per
  // process, even if the test is repeated.
  static int workerCalls;
  workerCalls = 0;
  RowWorker count = [](RowBand*) -> int32_t {
    ++workerCalls;
    return 0;
  };
  FilterJob kjob{};
  EXPECT_EQ(base->engine->applyKernel(base, &kjob, count, count, data(rgba16), nullptr, 2, 5, 1),
            nullptr);
  EXPECT_EQ(base->status, kEngineDepthRefused);
  // The in-place call returns no result, so status is the one sign of a refusal.
  base->engine->applyKernelInPlace(base, &kjob, count, count, data(rgba8), smallMask.get(), 2, 5);
  EXPECT_EQ(base->status, kEngineMaskSize);
  EXPECT_EQ(workerCalls, 0);

  // Asynchronous refusals: completion with nil, the cleanup and the record
  // given back once (AddressSanitizer reports a second free or none).
  auto* record = static_cast<FilterJob*>(jobHeapAllocate(sizeof(FilterJob) + 16, true));
  // The record is 16 bytes longer than FilterJob, like that of an effect with fields of its own;
  // it has to be given back even though no worker ever sees it.
  base->engine->applyKernelAsync(effect.get(), base, rgba16.get(), record, count, count,
                                 data(rgba16), nullptr, 2, 5, 1, nullptr,
                                 reinterpret_cast<void*>(onComplete), onCleanup);
  // Checked before any waiting: the refusal is already known when the call returns, although its
  // completion arrives later.
  EXPECT_EQ(base->status, kEngineDepthRefused);
  auto* lutRecord = static_cast<LutJob*>(jobHeapAllocate(sizeof(LutJob), true));
  tables.into(lutRecord, false);
  lut<ApplyLutInPlaceAsyncFn>(KS_LUT_APPLY_IN_PLACE_ASYNC)(
      effect.get(), base, rgba8.get(), smallMask.get(), lutRecord, 5, nullptr,
      reinterpret_cast<void*>(onComplete), onCleanup);
  waitForCompletions(2);
  EXPECT_EQ(log.nilResults, 2);
  EXPECT_EQ(log.cleanups, 2);
  EXPECT_EQ(workerCalls, 0);
}

// --- Kernels ---

struct InvertJob {
  // Has to stay the first member: the engine passes a FilterJob pointer around, and markMasked
  // casts it back to InvertJob.
  FilterJob header;
  int32_t masked;  // the effect's own field, past the header
};

int32_t invertFirstSlot(RowBand* band) {
  const FilterJob& j = *band->job;
  // A band owns the rows from firstRow up to but not including endRow. Bands may run at the same
  // time, so a worker must not write outside its own.
  for (int32_t y = band->firstRow; y < band->endRow; ++y) {
    uint8_t* d = j.dstPixels + y * j.dstRowBytes;
    const uint8_t* s = j.srcPixels + y * j.srcRowBytes;
    // Changes one byte per pixel and relies on the engine for the others, which must already hold
    // the source's values. It also works in place, where s and d are the same row, because a byte
    // is read before it is overwritten.
    for (int32_t x = 0; x < j.width; ++x) d[x * j.dstPixelBytes] = 255 - s[x * j.srcPixelBytes];
    addRowDone(band->job);
  }
  return 0;
}

int32_t markMasked(RowBand* band) {
  // Several bands may store this at the same moment, hence the atomic. Relaxed order is enough
  // because the test reads the field only after the engine call has returned.
  __atomic_store_n(&reinterpret_cast<InvertJob*>(band->job)->masked, 1, __ATOMIC_RELAXED);
  return invertFirstSlot(band);
}

TEST_F(RawBitmapPlugin, KernelsCopyTheSourceAndPickTheWorkerByMask) {
  testing::Image src(9, 31, 7, 5);  // ARGB, padded
  src.fillRandom(4);
  std::vector<uint8_t> expected = src.bytes;
  for (int32_t y = 0; y < 31; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      // Rows are 9 * 4 + 5 = 41 bytes apart. Byte 0 of a pixel is the one invertFirstSlot changes;
      // all other bytes, padding included, must equal the source.
      uint8_t& v = expected[static_cast<size_t>(y * src.data.rowBytes + x * 4)];
      v = static_cast<uint8_t>(255 - v);
    }
  Ref source = bitmapOf(src);
  InvertJob job{};
  // A marker that is neither 0 nor 1: it would change if the engine cleared the whole record or
  // ran the masked worker.
  job.masked = 7;
  Ref out = Ref::adopt(base->engine->applyKernel(base, &job.header, invertFirstSlot, markMasked,
                                                 data(source), nullptr, 2, 5, 1));
  ASSERT_TRUE(out);
  EXPECT_EQ(bytesOf(out), expected);
  EXPECT_EQ(bytesOf(source), src.bytes);
  EXPECT_EQ(job.masked, 7) << "A runs without a mask, bytes past the header untouched";
  EXPECT_EQ(job.header.rowsDone, 31);
  EXPECT_EQ(job.header.dstBitmap, data(out));

  Ref full = bitmap(9, 31, 9, 0);
  std::memset(data(full)->pixels, 0, 9 * 31);
  Ref mask = maskOver(full);
  // The same record is used again, so the engine has to fill its header afresh. The worker ignores
  // the mask's values, so the source, still unchanged until now, ends up equal to expected
  // throughout.
  base->engine->applyKernelInPlace(base, &job.header, invertFirstSlot, markMasked, data(source),
                                   mask.get(), 2, 5);
  EXPECT_EQ(job.masked, 1) << "B runs with a mask";
  EXPECT_EQ(bytesOf(source), expected);
  // The header holds the mask's record, not the host object that was passed in.
  EXPECT_EQ(job.header.mask, host->classData(mask.get(), "RawBitmapMask"));
}

// --- Asynchronous work ---

std::atomic<int> slowRowsDone{0};

// Half a millisecond a row, waited out rather than slept: a sleep on Windows
// lasts a whole timer tick or nothing at all.
int32_t slowRows(RowBand* band) {
  for (int32_t y = band->firstRow; y < band->endRow; ++y) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // Counted before the cancel check, so a band still finishes and counts the row it is on and
    // stops before the next one.
    slowRowsDone++;
    addRowDone(band->job);
    if (cancelRequested(band->job)) break;
  }
  return 0;
}

TEST_F(RawBitmapPlugin, CancelledWorkStopsEarlyAndStillCleansUp) {
  // At half a millisecond a row, 400 rows on two threads take about 100 ms, which leaves ample
  // time to cancel in the middle.
  setThreads(2);
  slowRowsDone = 0;
  Ref source = bitmap(8, 400, 32, 5);
  auto* job = static_cast<FilterJob*>(jobHeapAllocate(sizeof(FilterJob), true));
  base->engine->applyKernelAsync(effect.get(), base, source.get(), job, slowRows, slowRows,
                                 data(source), nullptr, 2, 5, 1, nullptr,
                                 reinterpret_cast<void*>(onComplete), onCleanup);
  // Lets the work get going. About 20 rows are done by then, so the limit of 200 below tolerates a
  // slow machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Includes the reference held by the work, so the count has to be exactly one lower after the
  // completion.
  const int32_t effectRefs = host->refCount(effect.get());
  EXPECT_GE(effectRefs, 2) << "the effect is held while its work runs";
  host->call(effect, "CancelAsync()");
  waitForCompletions(1);
  EXPECT_EQ(log.nilResults, 1);
  EXPECT_EQ(log.cleanups, 1);
  EXPECT_LT(slowRowsDone, 400 / 2) << "stopped early";
  EXPECT_EQ(base->status, kEngineCancelled);
  EXPECT_EQ(host->refCount(effect.get()), effectRefs - 1);
  EXPECT_EQ(host->get<intptr_t>(effect, "Status"), kEngineCancelled);
}

TEST_F(RawBitmapPlugin, BitmapsInUseByAsynchronousWorkKeepTheirPixels) {
  // One thread needs about 30 ms for 60 rows, so the constructor calls below arrive while the work
  // is still running.
  setThreads(1);
  Ref source = bitmap(8, 60, 32, 5);
  Ref maskBits = bitmap(8, 60, 8, 0);
  Ref mask = maskOver(maskBits);
  Ref otherBits = bitmap(2, 2, 2, 0);
  uint8_t* pixels = data(source)->pixels;
  auto* job = static_cast<FilterJob*>(jobHeapAllocate(sizeof(FilterJob), true));
  // Passes no cleanup function, which is allowed: the completion still has to come.
  base->engine->applyKernelInPlaceAsync(effect.get(), base, source.get(), job, slowRows, slowRows,
                                        data(source), mask.get(), 2, 5, nullptr,
                                        reinterpret_cast<void*>(onComplete), nullptr);
  // Calling a constructor again would normally replace the pixels. While work uses the bitmap the
  // call must change nothing, or the workers would be left with freed memory.
  host->call(source, kConstructor, nullptr, intptr_t{1}, intptr_t{1}, intptr_t{4}, intptr_t{5});
  host->call(mask, kMaskConstructor, otherBits, false, uint8_t{0});
  maskBits.reset();  // the work holds the mask's bitmap too
  // Pointer and height are compared because slowRows writes no pixels that could show the
  // difference.
  EXPECT_EQ(data(source)->pixels, pixels);
  EXPECT_EQ(data(source)->height, 60);
  waitForCompletions(1);
  EXPECT_EQ(log.nilResults, 0);
  host->call(source, kConstructor, nullptr, intptr_t{1}, intptr_t{1}, intptr_t{4}, intptr_t{5});
  EXPECT_EQ(data(source)->height, 1) << "free again once the work has ended";
}

TEST_F(RawBitmapPlugin, ManyJobsInFlightOnSeveralEffects) {
  const Tables tables(9);
  Ref other = host->create("MPImageFilterRaw");
  auto* otherBase = static_cast<FilterBaseData*>(host->classData(other.get(), "MPImageFilterRaw"));
  testing::Image src(40, 33, 5, 4), expected(40, 33, 5, 4);
  src.fillRandom(12);
  testing::referenceMap(src, expected, tables, nullptr);
  Ref source = bitmapOf(src);
  constexpr int kJobs = 12;
  // Twelve jobs alternate between two effects and share one source, so six are in flight on each
  // effect while all of them hold the same bitmap.
  for (int i = 0; i < kJobs; ++i) {
    auto* job = static_cast<LutJob*>(jobHeapAllocate(sizeof(LutJob), true));
    // The record stores pointers into tables, not copies, so tables must live until the last job
    // has ended; the wait below sees to that.
    tables.into(job, false);
    const bool first = i % 2 == 0;
    lut<ApplyLutAsyncFn>(KS_LUT_APPLY_ASYNC)(first ? effect.get() : other.get(),
                                             first ? base : otherBase, source.get(), nullptr, job,
                                             5, 1, effect.get(),
                                             reinterpret_cast<void*>(onComplete), onCleanup);
  }
  waitForCompletions(kJobs);
  EXPECT_EQ(log.completions, kJobs);
  EXPECT_EQ(log.cleanups, kJobs);
  EXPECT_EQ(log.offThread, 0);
  // Jobs may finish in any order. All of them compute the same image, so the order does not matter
  // here.
  for (const auto& bytes : log.resultBytes) EXPECT_EQ(bytes, expected.bytes);
  // The wait stops as soon as the twelfth completion is in. Running what is still queued brings
  // out a duplicate that would otherwise go unnoticed.
  host->runPending();
  EXPECT_EQ(log.completions, kJobs) << "one completion per job";
}

}  // namespace
}  // namespace ks::rawbitmap
