// Classes of the raw-bitmap base plugin.
//
// RawBitmap members for tests and tools, beside the constructor:
//   Width, Height, RowBytes, Format, BitsPerChannel, ChannelCount, BytesPerPixel,
//   RedOffset, GreenOffset, BlueOffset, AlphaOffset (Integer), IsValid, HasAlpha
//   (Boolean), all read-only;
//   Sample(x, y, channel) as Integer: sample slot `channel` of a pixel, -1 outside;
//   SetSample(x, y, channel, value): stores it, truncated to the sample width;
//   CopyPixels(block) as Integer / SetPixels(block) as Integer: every byte of
//   the pixel rows (rowBytes x height, padding included) to or from a
//   MemoryBlock, as many as both hold; the count copied is returned.
// RawBitmapMask: Value8(x, y), Value16(x, y) as Integer through its function
// table; Inverted, ActiveChannel, Bitmap read-only.
// KestrunColors.RGBColor: Red8 .. Alpha8 (UInt8) and Red16 .. Alpha16 (UInt16)
// fields, independent of each other.
// MPImageFilterRaw: CancelAsync(), SetThreadCount(count) (process-wide, 0: the
// machine's cores), ThreadCount() as Integer, Status (read-only),
// SetTestSwitches(alphaOffsetZeroWithoutAlpha, skipMaskSizeCheck) (process-wide,
// switches.h; tests set them back to false when done).
#include "plugin.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "bitmap.h"
#include "ks/rawbitmap/formats.h"
#include "ks/host.h"
#include "pool.h"
#include "switches.h"

namespace ks::rawbitmap {
namespace {

// Erases a function's type so that functions of different signatures fit the same table member.
// The compiler no longer checks the call: the declaration text beside each entry has to agree with
// the C++ parameters that follow self, in order and type.
template <class F>
KSFunction entry(F* f) noexcept {
  return reinterpret_cast<KSFunction>(f);
}

// --- RawBitmap ---

void bitmapFinalize(KSObject self) noexcept {
  if (RawBitmapData* d = bitmapData(self)) {
    // The pixels go before the lock on the source block, since a bitmap built over a block was
    // given that block's bytes. Clearing sourceBlock afterwards keeps the same lock from being
    // given up twice.
    releasePixels(d);
    host::unlockObject(d->sourceBlock);
    d->sourceBlock = nullptr;
  }
}

void bitmapInitialize(KSObject self) noexcept {
  if (RawBitmapData* d = bitmapData(self)) releasePixels(d);  // invalid, alphaOffset 0xFF
}

// Selectors for the shared getter. Each one stands as the last member of its row in
// bitmapProperties and arrives in bitmapInteger as `field`.
enum BitmapField : intptr_t {
  kWidth, kHeight, kRowBytes, kFormat, kBitsPerChannel, kChannelCount, kBytesPerPixel,
  kRedOffset, kGreenOffset, kBlueOffset, kAlphaOffset,
};

intptr_t bitmapInteger(KSObject self, intptr_t field) noexcept {
  const RawBitmapData* d = bitmapData(self);
  // An object without bitmap data reads as 0 in every property, the same answer as for an unknown
  // selector.
  if (!d) return 0;
  switch (field) {
    case kWidth: return d->width;
    case kHeight: return d->height;
    case kRowBytes: return d->rowBytes;
    case kFormat: return d->imageFormat;
    case kBitsPerChannel: return d->bitsPerChannel;
    case kChannelCount: return d->channelCount;
    case kBytesPerPixel: return d->bytesPerPixel;
    case kRedOffset: return d->redOffset;
    case kGreenOffset: return d->greenOffset;
    case kBlueOffset: return d->blueOffset;
    case kAlphaOffset: return d->alphaOffset;
    default: return 0;
  }
}

// The unnamed second parameter receives the last member of the property row, here 0. It has to
// stay in the signature although nothing reads it.
bool bitmapIsValid(KSObject self, intptr_t) noexcept {
  const RawBitmapData* d = bitmapData(self);
  return d && d->isValid;
}

bool bitmapHasAlpha(KSObject self, intptr_t) noexcept {
  const RawBitmapData* d = bitmapData(self);
  return d && d->hasAlpha;
}

intptr_t bitmapSample(KSObject self, intptr_t x, intptr_t y, intptr_t channel) noexcept {
  // The result of bitmapData goes on unchecked, so a change to readSample has to allow for a null
  // first argument.
  return readSample(bitmapData(self), x, y, channel);
}

void bitmapSetSample(KSObject self, intptr_t x, intptr_t y, intptr_t channel,
                     intptr_t value) noexcept {
  if (RawBitmapData* d = bitmapData(self)) writeSample(d, x, y, channel, value);
}

// Bytes both the bitmap and the block hold, or 0.
intptr_t sharedBytes(const RawBitmapData* d, const KSMemoryBlockView* block) noexcept {
  // All the checks for both copy directions are here, so callers may touch the view and the pixels
  // once the result is above 0. A bitmap of 4 rows of 16 bytes and a block of 100 bytes share 64;
  // with a block of 40 they share 40.
  if (!d || !d->isValid || !d->pixels || !block || !block->data || block->size <= 0) return 0;
  return block->size < d->bytesTotal ? block->size : d->bytesTotal;
}

intptr_t bitmapCopyPixels(KSObject self, KSObject block) noexcept {
  const RawBitmapData* d = bitmapData(self);
  auto* view = reinterpret_cast<KSMemoryBlockView*>(block);
  const intptr_t n = sharedBytes(d, view);
  // A bitmap can lie directly over the block it is asked to copy to. Nothing has to move then, yet
  // the count is still returned as if it had. memmove rather than memcpy, because the two ranges
  // may also overlap in part.
  if (n > 0 && view->data != d->pixels) std::memmove(view->data, d->pixels, n);
  return n;
}

intptr_t bitmapSetPixels(KSObject self, KSObject block) noexcept {
  RawBitmapData* d = bitmapData(self);
  auto* view = reinterpret_cast<KSMemoryBlockView*>(block);
  const intptr_t n = sharedBytes(d, view);
  // The mirror image of bitmapCopyPixels. With a block shorter than the pixel rows, only the first
  // n bytes change and the rest of the image keeps its contents.
  if (n > 0 && view->data != d->pixels) std::memmove(d->pixels, view->data, n);
  return n;
}

// One function serves eleven rows of the table below; only the selector tells them apart.
const KSFunction kIntegerGetter = entry(bitmapInteger);

// The null after each getter is the absent setter, which makes these properties read-only. A new
// integer property needs a selector in BitmapField, a case in bitmapInteger and a row here;
// without the case it would read as 0.
KSPropertyDefinition bitmapProperties[] = {
    {nullptr, "Width", "Integer", 0, kIntegerGetter, nullptr, kWidth},
    {nullptr, "Height", "Integer", 0, kIntegerGetter, nullptr, kHeight},
    {nullptr, "RowBytes", "Integer", 0, kIntegerGetter, nullptr, kRowBytes},
    {nullptr, "Format", "Integer", 0, kIntegerGetter, nullptr, kFormat},
    {nullptr, "BitsPerChannel", "Integer", 0, kIntegerGetter, nullptr, kBitsPerChannel},
    {nullptr, "ChannelCount", "Integer", 0, kIntegerGetter, nullptr, kChannelCount},
    {nullptr, "BytesPerPixel", "Integer", 0, kIntegerGetter, nullptr, kBytesPerPixel},
    {nullptr, "RedOffset", "Integer", 0, kIntegerGetter, nullptr, kRedOffset},
    {nullptr, "GreenOffset", "Integer", 0, kIntegerGetter, nullptr, kGreenOffset},
    {nullptr, "BlueOffset", "Integer", 0, kIntegerGetter, nullptr, kBlueOffset},
    {nullptr, "AlphaOffset", "Integer", 0, kIntegerGetter, nullptr, kAlphaOffset},
    {nullptr, "IsValid", "Boolean", 0, entry(bitmapIsValid), nullptr, 0},
    {nullptr, "HasAlpha", "Boolean", 0, entry(bitmapHasAlpha), nullptr, 0},
};

// Parameter names and types in these texts are what calling code sees, so changing one changes the
// plugin's interface. The format enumeration reaches constructRawBitmap as a plain intptr_t, so
// any number can arrive there and not just the listed values.
KSMethodDefinition bitmapMethods[] = {
    {entry(constructRawBitmap), nullptr,
     "Constructor(srcBlock as MemoryBlock, width as Integer,height as Integer,rowBytes as "
     "Integer,imageFormat as RawBitmap.RawBitmapFormat)",
     KS_FLAG_STANDARD},
    {entry(bitmapSample), nullptr, "Sample(x as Integer, y as Integer, channel as Integer) as Integer",
     KS_FLAG_STANDARD},
    {entry(bitmapSetSample), nullptr,
     "SetSample(x as Integer, y as Integer, channel as Integer, value as Integer)",
     KS_FLAG_STANDARD},
    {entry(bitmapCopyPixels), nullptr, "CopyPixels(block as MemoryBlock) as Integer",
     KS_FLAG_STANDARD},
    {entry(bitmapSetPixels), nullptr, "SetPixels(block as MemoryBlock) as Integer",
     KS_FLAG_STANDARD},
};

// "GREY8 = 0" ... from the one format table.
struct FormatEntries {
  // The longest entry at present, "GREYALPHA16 = 22", takes 17 bytes with its terminator. snprintf
  // would cut a text that outgrew the 32 bytes, not overrun it.
  char text[std::size(kPixelFormats)][32];
  // These point into this same object's text array, so a copy of the struct would still refer to
  // the original's strings.
  const char* pointers[std::size(kPixelFormats)];
  FormatEntries() noexcept {
    for (size_t i = 0; i < std::size(kPixelFormats); ++i) {
      // The number comes from the table's value, not from the index: the values skip 20 and 21, so
      // the row at index 20 must read "GREYALPHA16 = 22".
      std::snprintf(text[i], sizeof text[i], "%s = %d", kPixelFormats[i].name,
                    static_cast<int>(kPixelFormats[i].value));
      pointers[i] = text[i];
    }
  }
};
// Built when the library is loaded, ahead of the call that registers the classes. It has to live
// as long as the plugin, as bitmapEnums keeps pointers into it.
const FormatEntries formatEntries;

KSEnumDefinition bitmapEnums[] = {
    {"RawBitmapFormat", "Integer", KS_FLAG_ENUM, formatEntries.pointers,
     static_cast<uint32_t>(std::size(kPixelFormats))},
};

// --- RawBitmapMask ---

void maskInitialize(KSObject self) noexcept {
  // Sets the mask up without a bitmap, so that its members can be used before any constructor has
  // run. maskValue8 and maskValue16 call through m->functions with no null check and depend on
  // this step.
  if (RawBitmapMaskData* m = maskData(self)) initMask(m, nullptr, false, 0);
}

void maskFinalize(KSObject self) noexcept {
  if (RawBitmapMaskData* m = maskData(self)) {
    host::unlockObject(m->bitmap);
    m->bitmap = nullptr;
    // This raw pointer leads into the bitmap object's own data, so it must not outlive the lock
    // given up above.
    m->bitmapData = nullptr;
  }
}

void maskConstruct(KSObject self, KSObject bitmap, bool inverted, uint8_t activeChannel) noexcept {
  RawBitmapMaskData* m = maskData(self);
  // Asynchronous work may be reading through the mask.
  if (!m || (m->bitmapData && asyncUsers(m->bitmapData) > 0)) return;
  // The object is stored before its data pointer is handed to initMask, so the mask already holds
  // the bitmap whose data it will read. A null bitmap passes null data on, as in maskInitialize.
  // When the check above returns early, the mask keeps its old bitmap and settings.
  host::storeObject(&m->bitmap, bitmap);
  initMask(m, bitmapData(bitmap), inverted, activeChannel);
}

intptr_t maskValue8(KSObject self, intptr_t x, intptr_t y) noexcept {
  RawBitmapMaskData* m = maskData(self);
  // Coordinates arrive as intptr_t but the function table takes int32_t. Without this test the
  // cast on a 64-bit machine would turn x = 4294967296 into 0 and answer with the value of the
  // first column.
  if (!m || x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return 0;
  // Two steps, as for an effect walking a row: the table first gives the row for y, then the value
  // at x within it.
  return m->functions->maskValue8(m, m->functions->maskRow8(m, static_cast<int32_t>(y)),
                                  static_cast<int32_t>(x));
}

intptr_t maskValue16(KSObject self, intptr_t x, intptr_t y) noexcept {
  RawBitmapMaskData* m = maskData(self);
  if (!m || x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return 0;
  // The 16-bit pair of functions has to be used together; a row from maskRow8 does not belong with
  // maskValue16.
  return m->functions->maskValue16(m, m->functions->maskRow16(m, static_cast<int32_t>(y)),
                                   static_cast<int32_t>(x));
}

bool maskInverted(KSObject self, intptr_t) noexcept {
  const RawBitmapMaskData* m = maskData(self);
  return m && m->inverted;
}

intptr_t maskActiveChannel(KSObject self, intptr_t) noexcept {
  const RawBitmapMaskData* m = maskData(self);
  return m ? m->activeChannel : 0;
}

KSObject maskBitmap(KSObject self, intptr_t) noexcept {
  const RawBitmapMaskData* m = maskData(self);
  if (!m) return nullptr;
  // The caller gets a lock of its own. Without it, the returned reference would rest on the mask's
  // lock, which maskFinalize or a second construction gives up.
  host::lockObject(m->bitmap);
  return m->bitmap;
}

// The type "RawBitmap" in the last row has to match the name rawBitmapClass registers under.
KSPropertyDefinition maskProperties[] = {
    {nullptr, "Inverted", "Boolean", 0, entry(maskInverted), nullptr, 0},
    {nullptr, "ActiveChannel", "Integer", 0, entry(maskActiveChannel), nullptr, 0},
    {nullptr, "Bitmap", "RawBitmap", 0, entry(maskBitmap), nullptr, 0},
};

KSMethodDefinition maskMethods[] = {
    {entry(maskConstruct), nullptr,
     "Constructor(bitMap as RawBitmap, inverted as Boolean, activeChannel as UInt8)",
     KS_FLAG_STANDARD},
    {entry(maskValue8), nullptr, "Value8(x as Integer, y as Integer) as Integer", KS_FLAG_STANDARD},
    {entry(maskValue16), nullptr, "Value16(x as Integer, y as Integer) as Integer",
     KS_FLAG_STANDARD},
};

// --- KestrunColors.RGBColor ---

void colorInitialize(KSObject self) noexcept {
  // Clears the whole structure, then sets both alphas by hand: the 8-bit and 16-bit fields are
  // separate storage, and neither is worked out from the other.
  auto* c = host::classData<RGBColorData>(self, rgbColorClass);
  if (!c) return;
  *c = RGBColorData{};
  c->alpha8 = 255;  // a new colour is opaque black
  c->alpha16 = 65535;
}

// No getter and no setter: the last member is then the field's offset in RGBColorData instead of a
// selector. The type text must match the field's width, or an access would spill into its
// neighbour.
#define KS_COLOR_FIELD(name, type, field) \
  {nullptr, name, type, 0, nullptr, nullptr, offsetof(RGBColorData, field)}
KSPropertyDefinition colorProperties[] = {
    KS_COLOR_FIELD("Red8", "UInt8", red8),       KS_COLOR_FIELD("Green8", "UInt8", green8),
    KS_COLOR_FIELD("Blue8", "UInt8", blue8),     KS_COLOR_FIELD("Alpha8", "UInt8", alpha8),
    KS_COLOR_FIELD("Red16", "UInt16", red16),    KS_COLOR_FIELD("Green16", "UInt16", green16),
    KS_COLOR_FIELD("Blue16", "UInt16", blue16),  KS_COLOR_FIELD("Alpha16", "UInt16", alpha16),
};
#undef KS_COLOR_FIELD

// --- MPImageFilterRaw ---

FilterBaseData* filterData(KSObject self) noexcept {
  return host::classData<FilterBaseData>(self, filterClass);
}

void filterInitialize(KSObject self) noexcept {
  // Every instance points at the one kFilterEngine table, so nothing in that table may hold the
  // state of a single filter.
  if (FilterBaseData* b = filterData(self)) b->engine = &kFilterEngine;
}

void filterCancelAsync(KSObject self) noexcept { cancelAsyncJobs(self); }

void filterSetThreadCount(KSObject, intptr_t count) noexcept { setThreadCount(count); }

intptr_t filterThreadCount(KSObject) noexcept { return threadCount(); }

void filterSetTestSwitches(KSObject, bool alphaOffsetZero, bool skipMaskSize) noexcept {
  // Relaxed order is enough as no other data is published through these flags. A thread may see
  // one switch change before the other, so they should be set while no work is running.
  testSwitches().alphaOffsetZeroWithoutAlpha.store(alphaOffsetZero, std::memory_order_relaxed);
  testSwitches().skipMaskSizeCheck.store(skipMaskSize, std::memory_order_relaxed);
}

intptr_t filterStatus(KSObject self, intptr_t) noexcept {
  const FilterBaseData* b = filterData(self);
  return b ? b->status : 0;
}

KSPropertyDefinition filterProperties[] = {
    {nullptr, "Status", "Integer", 0, entry(filterStatus), nullptr, 0},
};

KSMethodDefinition filterMethods[] = {
    {entry(filterCancelAsync), nullptr, "CancelAsync()", KS_FLAG_STANDARD},
    {entry(filterSetThreadCount), nullptr, "SetThreadCount(count as Integer)", KS_FLAG_STANDARD},
    {entry(filterThreadCount), nullptr, "ThreadCount() as Integer", KS_FLAG_STANDARD},
    {entry(filterSetTestSwitches), nullptr,
     "SetTestSwitches(alphaOffsetZeroWithoutAlpha as Boolean, skipMaskSizeCheck as Boolean)",
     KS_FLAG_STANDARD},
};

}  // namespace

// The one way from a RawBitmap object to its data, used by the constructor and by all accessors
// above. Null in gives null out without asking the host, so callers test only the result.
RawBitmapData* bitmapData(KSObject bitmap) noexcept {
  return bitmap ? host::classData<RawBitmapData>(bitmap, rawBitmapClass) : nullptr;
}

RawBitmapMaskData* maskData(KSObject mask) noexcept {
  return mask ? host::classData<RawBitmapMaskData>(mask, rawBitmapMaskClass) : nullptr;
}

void constructRawBitmap(KSObject self, KSObject srcBlock, intptr_t width, intptr_t height,
                        intptr_t rowBytes, intptr_t imageFormat) noexcept {
  RawBitmapData* d = bitmapData(self);
  // Rebuilding would pull the pixels from under running asynchronous work, so the call does
  // nothing then and the bitmap keeps its old contents.
  if (!d || asyncUsers(d) > 0) return;
  // A second construction starts over.
  releasePixels(d);
  host::unlockObject(d->sourceBlock);
  d->sourceBlock = nullptr;
  // No block: initBitmap gets no pixel address, and sourceBlock stays null because there is
  // nothing to keep alive.
  if (!srcBlock) {
    initBitmap(d, width, height, rowBytes, imageFormat);
    return;
  }
  const auto* view = reinterpret_cast<const KSMemoryBlockView*>(srcBlock);
  // The old pixels are already released at this point, so a block without data leaves the bitmap
  // empty rather than as it was before.
  if (!view->data) return;  // a block without bytes cannot hold any row
  // The block is locked only once initBitmap has accepted it. A refused size or format therefore
  // leaves no lock behind, while an accepted block stays alive until the next construction or
  // bitmapFinalize.
  if (initBitmap(d, width, height, rowBytes, imageFormat, static_cast<uint8_t*>(view->data),
                 view->size)) {
    host::lockObject(srcBlock);
    d->sourceBlock = srcBlock;
  }
}

// The members are positional, so each null or 0 holds the place of a feature the class does not
// use. Counts come from std::size, so a row added to a table above is registered without further
// changes. The instance size must be that of the structure bitmapData casts to.
KSClassDefinition rawBitmapClass = {
    KS_PLUGIN_STRUCTURE_VERSION, "RawBitmap", nullptr, sizeof(RawBitmapData), 0,
    bitmapInitialize, bitmapFinalize,
    bitmapProperties, static_cast<uint32_t>(std::size(bitmapProperties)),
    bitmapMethods, static_cast<uint32_t>(std::size(bitmapMethods)),
    nullptr, 0, nullptr, 0, nullptr, nullptr, 0, KS_FLAG_STANDARD,
    nullptr, 0, nullptr, 0, nullptr, 0,
    bitmapEnums, static_cast<uint32_t>(std::size(bitmapEnums)),
    nullptr,
};

KSClassDefinition rawBitmapMaskClass = {
    KS_PLUGIN_STRUCTURE_VERSION, "RawBitmapMask", nullptr, sizeof(RawBitmapMaskData), 0,
    maskInitialize, maskFinalize,
    maskProperties, static_cast<uint32_t>(std::size(maskProperties)),
    maskMethods, static_cast<uint32_t>(std::size(maskMethods)),
    nullptr, 0, nullptr, 0, nullptr, nullptr, 0, KS_FLAG_STANDARD,
    nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
};

// No finalizer, since a colour holds plain numbers and owns nothing.
KSClassDefinition rgbColorClass = {
    KS_PLUGIN_STRUCTURE_VERSION, "RGBColor", nullptr, sizeof(RGBColorData), 0,
    colorInitialize, nullptr,
    colorProperties, static_cast<uint32_t>(std::size(colorProperties)),
    nullptr, 0,
    nullptr, 0, nullptr, 0, nullptr, nullptr, 0, KS_FLAG_STANDARD,
    nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
};

KSClassDefinition filterClass = {
    KS_PLUGIN_STRUCTURE_VERSION, "MPImageFilterRaw", nullptr, sizeof(FilterBaseData), 0,
    filterInitialize, nullptr,
    filterProperties, static_cast<uint32_t>(std::size(filterProperties)),
    filterMethods, static_cast<uint32_t>(std::size(filterMethods)),
    nullptr, 0, nullptr, 0, nullptr, nullptr, 0, KS_FLAG_STANDARD,
    nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
};

namespace {
// RGBColor reaches the host through this list alone: REALPluginMain registers the module, not the
// class itself.
KSClassDefinition* const colorClasses[] = {&rgbColorClass};
}  // namespace

// Wraps the colour class in a module, which is why code names it KestrunColors.RGBColor. The
// module has no methods, properties or constants of its own.
KSModuleDefinition colorsModule = {
    KS_PLUGIN_STRUCTURE_VERSION, "KestrunColors", nullptr, 0, nullptr, 0, nullptr, 0,
    nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
    colorClasses, static_cast<uint32_t>(std::size(colorClasses)), nullptr, 0,
};

}  // namespace ks::rawbitmap

