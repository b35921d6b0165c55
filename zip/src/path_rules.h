// Fields of entry names that this platform's paths would read as something
// else than one plain name: chosen by the build, one file per platform.
#pragma once

#include <string_view>

namespace ks::zip::plugin {

// True when the field (one part of a name split at "/"; an empty one is
// skipped by the walk) must not become a file or folder name here: the walk
// stops with 25.
bool platformRefusesField(std::string_view field) noexcept;

}  // namespace ks::zip::plugin
