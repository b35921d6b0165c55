// ContrastStretchEffectRaw and EqualizeEffectRaw: tables computed from the
// source's own pixels, on the calling thread.
#include <cstdlib>
#include <iterator>

#include "classes.h"
#include "heap.h"
#include "plumbing.h"
#include "table_builders.h"
#include "table_effects.h"

namespace ks::effects {
namespace {

// Own data of both classes.
struct MaskOnlyData {
  KSObject mask;  // RawBitmapMask, held
};

#if defined(__i386__)
// The check is limited to 32-bit x86, where one reference takes four bytes; elsewhere the size
// follows the pointer width.
static_assert(sizeof(MaskOnlyData) == 4);
#endif

// Serves both effect records, since both classes share one data layout. It returns the stored
// reference as it lies and takes no hold of its own.
KSObject maskOf(void* own) noexcept { return static_cast<MaskOnlyData*>(own)->mask; }

// Three tables from the heap, all or none.
bool allocateThree(size_t bytes, void* tables[3]) noexcept {
  // The blocks are not zeroed, so a table that no builder fills keeps undefined contents.
  for (int c = 0; c < 3; ++c) tables[c] = heapAllocate(bytes, false);
  if (tables[0] && tables[1] && tables[2]) return true;
  // Some of the three may be nil here; heapFree ignores those, so one loop undoes a partial
  // success.
  for (int c = 0; c < 3; ++c) heapFree(tables[c]);
  return false;
}

// Scans the pixels for each channel's lo and hi, then turns each pair into that channel's table.
// It ignores LocalTables, so its tables are always on the heap.
BuildResult buildStretch(void*, const RawBitmapData& d, LutJob* job, LocalTables*) noexcept {
  const bool wide = d.bitsPerChannel != 8;
  // Checked before anything is allocated, so this return has nothing to free. The second argument
  // is the bytes in one sample.
  if (!tables::geometryReadable(d, wide ? 2 : 1)) return BuildResult::unreadable;
  void* t[3];
  // The + 1 gives an entry to both ends of the range, index 0 and index kRange16 or kRange8.
  if (!allocateThree(wide ? (tables::kRange16 + 1) * sizeof(uint16_t) : tables::kRange8 + 1, t))
    return BuildResult::outOfMemory;
  // A grey source fills only the red table; the engine reads no other.
  const int channels = tables::scannedChannels(d);
  if (wide) {
    const tables::ChannelRanges r = tables::scanRanges16(d);
    for (int c = 0; c < channels; ++c)
      tables::stretchTable16(r.lo[c], r.hi[c], static_cast<uint16_t*>(t[c]));
  } else {
    const tables::ChannelRanges r = tables::scanRanges8(d);
    for (int c = 0; c < channels; ++c)
      tables::stretchTable8(r.lo[c], r.hi[c], static_cast<uint8_t*>(t[c]));
  }
  // All three pointers are stored even when only red was filled, so the job still names every
  // block that has to be freed.
  job->redTable = t[0];
  job->greenTable = t[1];
  job->blueTable = t[2];
  job->wideTables = wide ? 1 : 0;
  return BuildResult::built;
}

// Handles one-byte samples only, which is why its effect record accepts just kFormatsTables8 and
// wideTables is set to 0.
BuildResult buildEqualize(void*, const RawBitmapData& d, LutJob* job,
                          LocalTables* local) noexcept {
  if (!tables::geometryReadable(d, 1)) return BuildResult::unreadable;
  void* t[3];
  // With LocalTables the job points into the caller's storage, which must outlive every use of the
  // job, and running out of memory is impossible. Without it the tables come from the heap.
  if (local) {
    t[0] = local->red;
    t[1] = local->green;
    t[2] = local->blue;
  } else if (!allocateThree(tables::kRange8 + 1, t)) {
    return BuildResult::outOfMemory;
  }
  tables::Histograms histograms;
  tables::scanHistograms(d, &histograms);
  // One total serves every channel's table.
  const uint64_t pixels = tables::pixelCount(d);
  const int channels = tables::scannedChannels(d);
  for (int c = 0; c < channels; ++c)
    tables::equalizeTable(histograms.bins[c], pixels, static_cast<uint8_t*>(t[c]));
  job->redTable = t[0];
  job->greenTable = t[1];
  job->blueTable = t[2];
  job->wideTables = 0;
  return BuildResult::built;
}

// The final false goes with buildStretch ignoring its LocalTables; equalizeEffect has true because
// buildEqualize can write into them.
const TableEffect stretchEffect = {&contrastStretchEffectClass, kFormatsTables8And16,
                                   &freeThreeTables, &maskOf, &buildStretch, false};
const TableEffect equalizeEffect = {&equalizeEffectClass, kFormatsTables8, &freeThreeTables,
                                    &maskOf, &buildEqualize, true};

// The host passes only the object, so the class is bound as a template argument, giving each class
// its own finalizer. When no own data is found there is nothing to release.
template <KSClassDefinition& Cls>
void finalize(KSObject self) noexcept {
  if (auto* d = host::classData<MaskOnlyData>(self, Cls)) releaseHeld(&d->mask);
}

template <KSClassDefinition& Cls>
const KSPropertyDefinition properties[] = {
    {nullptr, "Mask", "RawBitmapMask", KS_FLAG_STANDARD,
     entry(&heldGetter<Cls, &MaskOnlyData::mask>), entry(&heldSetter<Cls, &MaskOnlyData::mask>),
     0},
};

// The effect record is bound at compile time, so these entries need no lookup to find the right
// builder.
template <const TableEffect& E>
const KSMethodDefinition methods[] = {
    {entry(&applyTables<E>), nullptr, kApplyDecl, KS_FLAG_STANDARD},
    {entry(&applyTablesInPlace<E>), nullptr, kApplyInPlaceDecl, KS_FLAG_STANDARD},
    {entry(&applyTablesAsync<E>), nullptr, kApplyAsyncDecl, KS_FLAG_STANDARD},
    {entry(&applyTablesInPlaceAsync<E>), nullptr, kApplyInPlaceAsyncDecl, KS_FLAG_STANDARD},
};

}  // namespace

// The templates below take this very record as their argument, which works because classes.h has
// already declared it.
KSClassDefinition equalizeEffectClass = {
    .version = KS_PLUGIN_STRUCTURE_VERSION,
    .name = "EqualizeEffectRaw",
    .superName = "MapEffectRaw",
    .dataSize = sizeof(MaskOnlyData),
    .finalizer = &finalize<equalizeEffectClass>,
    .properties = properties<equalizeEffectClass>,
    .propertyCount = std::size(properties<equalizeEffectClass>),
    .methods = methods<equalizeEffect>,
    .methodCount = std::size(methods<equalizeEffect>),
    .interfaces = "IRawBitmapProcessor, IRawBitmapProcessorAsync",
};

KSClassDefinition contrastStretchEffectClass = {
    .version = KS_PLUGIN_STRUCTURE_VERSION,
    .name = "ContrastStretchEffectRaw",
    .superName = "MapEffectRaw",
    .dataSize = sizeof(MaskOnlyData),
    .finalizer = &finalize<contrastStretchEffectClass>,
    .properties = properties<contrastStretchEffectClass>,
    .propertyCount = std::size(properties<contrastStretchEffectClass>),
    .methods = methods<stretchEffect>,
    .methodCount = std::size(methods<stretchEffect>),
    .interfaces = "IRawBitmapProcessor, IRawBitmapProcessorAsync",
};

}  // namespace ks::effects
