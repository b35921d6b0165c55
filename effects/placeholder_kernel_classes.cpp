// Definition records of the kernel effects until their implementations land.
#include "classes.h"

namespace ks::effects {
KSClassDefinition replaceColorEffectClass = {KS_PLUGIN_STRUCTURE_VERSION, "ReplaceColorEffectRaw",
                                             "MPImageFilterRaw"};
KSClassDefinition rankOrderEffectClass = {KS_PLUGIN_STRUCTURE_VERSION, "RankOrderEffectRaw",
                                          "MPImageFilterRaw"};
KSClassDefinition selectiveColorEffectClass = {KS_PLUGIN_STRUCTURE_VERSION,
                                               "SelectiveColorEffectRaw", "MPImageFilterRaw"};
}  // namespace ks::effects
