// Small text helpers shared by the tools: JSON strings, hex, terminal-safe
// names and strict number parsing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ks::tools {

// Bytes as UTF-8, each byte that does not belong to a valid sequence replaced
// by U+FFFD (overlong forms, surrogates and values above U+10FFFF count as
// invalid).
std::string sanitizeUtf8(std::string_view bytes);

// A JSON string literal (quotes included) of already valid UTF-8.
std::string jsonString(std::string_view utf8);

// Lower-case hex, two digits a byte.
std::string hexBytes(std::string_view bytes);

// Names from an archive are outside input: control bytes would move the
// cursor or change the terminal, so they are shown as \xNN (and \ as \\).
std::string printable(std::string_view bytes);

// Outside text (a name, a path, an argument) for a message: invalid UTF-8
// replaced, control bytes escaped as above, and text of more than `most`
// characters cut to its start and its end around "...": an entry name may
// be 65535 bytes, and a message stays one readable line whatever the name.
inline constexpr size_t kShownMost = 400;
std::string shown(std::string_view bytes, size_t most = kShownMost);

// A path for a message, in UTF-8 (on Windows converted from UTF-16; on
// POSIX the bytes as they are). `generic`: with / between the parts.
std::string pathText(const std::filesystem::path& path, bool generic = false);

// Whole-string parses; nothing on junk, overflow or a sign where none fits.
std::optional<int64_t> parseInt(std::string_view text);
std::optional<uint32_t> parseUInt32(std::string_view text);
std::optional<double> parseDouble(std::string_view text);

}  // namespace ks::tools
