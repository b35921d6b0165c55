// The little Markdown the README and the description files use, as HTML:
// headings, paragraphs, "-" and "1." lists, pipe tables, indented code
// blocks, `code`, **bold** and *emphasis*. Everything else is text, escaped.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ks::helpgen {

std::string escapeHtml(std::string_view text);

// Inline markup of one run of text. `link` resolves [[Name]]: it returns the
// HTML of the link, or an empty string for a name it does not know (the
// caller records the failure).
using LinkResolver = std::function<std::string(std::string_view name)>;
std::string inlineHtml(std::string_view text, const LinkResolver& link);

// Blocks. Headings are shifted down by `headingShift` levels so that a
// README "###" can sit below a page's own h2.
std::string blocksHtml(std::string_view markdown, const LinkResolver& link, int headingShift = 0);

// The section of a Markdown document under the heading `title` (any level),
// up to the next heading of the same or a higher level; empty when absent.
std::string section(std::string_view markdown, std::string_view title);

}  // namespace ks::helpgen
