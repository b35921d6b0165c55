// Definition records of the table effects until their implementations land.
#include "classes.h"

namespace ks::effects {
// The four records below name MapEffectRaw as their superclass, so this one stands ahead of them
// in the order pluginMain registers.
KSClassDefinition mapEffectClass = {KS_PLUGIN_STRUCTURE_VERSION, "MapEffectRaw", "MPImageFilterRaw"};
// Fields left out of the braces are zero, so pluginMain's |= leaves flags holding just
// KS_FLAG_STANDARD.
KSClassDefinition equalizeEffectClass = {KS_PLUGIN_STRUCTURE_VERSION, "EqualizeEffectRaw",
                                         "MapEffectRaw"};
KSClassDefinition contrastStretchEffectClass = {KS_PLUGIN_STRUCTURE_VERSION,
                                                "ContrastStretchEffectRaw", "MapEffectRaw"};
KSClassDefinition gainEffectClass = {KS_PLUGIN_STRUCTURE_VERSION, "GainEffectRaw", "MapEffectRaw"};
KSClassDefinition exposureEffectClass = {KS_PLUGIN_STRUCTURE_VERSION, "ExposureEffectRaw",
                                         "MapEffectRaw"};
}  // namespace ks::effects
