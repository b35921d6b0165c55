// The four apply forms shared by the table-driven effects (equalize, contrast
// stretch, exposure, gain): check the source, build the tables on the calling
// thread, hand them to the engine's table routine, and free or hand over the
// tables. Each effect supplies a TableEffect; the forms are instantiated for it.
#pragma once

#include <cstdint>

#include "plumbing.h"

namespace ks::effects {

// The formats words of the table effects: 8-bit tables only, or 8- and 16-bit.
inline constexpr int32_t kFormatsTables8 = 5;
inline constexpr int32_t kFormatsTables8And16 = 7;

// JobCleanup routines: free the three tables, or the one table all three
// pointers name. Neither frees the record itself.
bool freeThreeTables(KSObject effect, void* job) noexcept;
bool freeOneTable(KSObject effect, void* job) noexcept;

// Storage for 256-entry tables that a builder may use in the synchronous forms.
struct LocalTables {
  uint8_t red[256];
  uint8_t green[256];
  uint8_t blue[256];
};

enum class BuildResult {
  built,
  unreadable,   // the source's geometry does not describe readable pixels
  outOfMemory,  // nothing is left allocated
};

struct TableEffect {
  KSClassDefinition* cls;
  int32_t formats;
  JobCleanup cleanup;
  KSObject (*mask)(void* ownData);
  // Fills the table pointers and wideTables of `job` from the source and the
  // effect's settings. `local` is given in the synchronous forms; a builder
  // that puts its tables there leaves nothing for the cleanup.
  BuildResult (*build)(void* ownData, const RawBitmapData& source, LutJob* job,
                       LocalTables* local);
  bool syncTablesLocal;
};

enum class LutForm { apply, applyInPlace, applyAsync, applyInPlaceAsync };

// One apply form for `effect`: what the registered routines below call.
KSObject runTableEffect(const TableEffect& effect, LutForm form, KSObject self, KSObject source,
                        KSObject completeTarget, void* completeMethod) noexcept;

template <const TableEffect& E>
KSObject applyTables(KSObject self, KSObject source) noexcept {
  return runTableEffect(E, LutForm::apply, self, source, nullptr, nullptr);
}

template <const TableEffect& E>
void applyTablesInPlace(KSObject self, KSObject source) noexcept {
  runTableEffect(E, LutForm::applyInPlace, self, source, nullptr, nullptr);
}

template <const TableEffect& E>
void applyTablesAsync(KSObject self, KSObject source, KSObject completeTarget,
                      void* completeMethod) noexcept {
  runTableEffect(E, LutForm::applyAsync, self, source, completeTarget, completeMethod);
}

template <const TableEffect& E>
void applyTablesInPlaceAsync(KSObject self, KSObject source, KSObject completeTarget,
                             void* completeMethod) noexcept {
  runTableEffect(E, LutForm::applyInPlaceAsync, self, source, completeTarget, completeMethod);
}

// The engine's table routine for `selector`, or nil when the base block has no engine.
KSFunction lutRoutine(const FilterBaseData* base, int32_t selector) noexcept;

}  // namespace ks::effects
