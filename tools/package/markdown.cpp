/*
 * Converts a small Markdown dialect to HTML in two layers. blocksHtml cuts the text into lines and
 * lets the first line of each block decide its kind; inlineHtml then renders the text inside,
 * calling itself for what stands within bold and emphasis. Literal text passes through escapeHtml,
 * while the link resolver's result goes in as it comes. The line and cell helpers return views
 * into the caller's text, so that text must outlive them. section works on raw Markdown, and its
 * result can be passed to blocksHtml.
 */
#include "markdown.h"

#include <algorithm>
#include <vector>

namespace ks::helpgen {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  // A final newline adds no empty line: "a\n" gives "a" alone, while "a\n\nb" gives "a", "" and
  // "b". A '\r' stays on its line until trim drops it.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

int headingLevel(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == '#') ++n;
  // Zero doubles as "no heading", so callers can test the result directly: "### x" gives 3, "#x"
  // and seven hashes give 0.
  return (n > 0 && n <= 6 && n < line.size() && line[n] == ' ') ? int(n) : 0;
}

size_t indentOf(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// "- item" or "12. item": the marker's length (0 when the line is no item).
size_t listMarker(std::string_view line, bool& ordered) {
  // The length returned includes the indentation, so substr(marker) starts at the item's text: "
  // - x" gives 2 + 2 = 4. `ordered` is written only when a marker is found.
  std::string_view t = line.substr(indentOf(line));
  size_t pad = line.size() - t.size();
  if (t.size() > 2 && (t[0] == '-' || t[0] == '*') && t[1] == ' ') {
    ordered = false;
    return pad + 2;
  }
  size_t d = 0;
  while (d < t.size() && t[d] >= '0' && t[d] <= '9') ++d;
  if (d > 0 && d + 1 < t.size() && t[d] == '.' && t[d + 1] == ' ') {
    ordered = true;
    return pad + d + 2;
  }
  return 0;
}

bool isTableRow(std::string_view line) {
  std::string_view t = trim(line);
  // The size test keeps a lone "|" from counting as both the opening and the closing bar, which
  // cells removes separately.
  return t.size() > 1 && t.front() == '|' && t.back() == '|';
}

std::vector<std::string_view> cells(std::string_view row) {
  // The row must have passed isTableRow, or there may be no two bars to remove. "| a | b |" gives
  // "a" and "b"; "||" gives one empty cell.
  std::string_view t = trim(row);
  t.remove_prefix(1);
  t.remove_suffix(1);
  std::vector<std::string_view> out;
  while (true) {
    size_t bar = t.find('|');
    out.push_back(trim(t.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    t.remove_prefix(bar + 1);
  }
  return out;
}

bool isRule(std::string_view row) {
  for (std::string_view c : cells(row))
    if (c.empty() || c.find_first_not_of("-: ") != std::string_view::npos) return false;
  return true;
}

}  // namespace

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string inlineHtml(std::string_view text, const LinkResolver& link) {
  std::string out;
  size_t i = 0;
  auto closing = [&](std::string_view mark, size_t from) { return text.find(mark, from); };
  while (i < text.size()) {
    // Code is tested first so that marks inside it stay literal: "`**a**`" becomes code holding
    // the stars. A backtick without a partner falls through and is written as text.
    if (text[i] == '`') {
      size_t end = closing("`", i + 1);
      if (end != std::string_view::npos) {
        out += "<code>" + escapeHtml(text.substr(i + 1, end - i - 1)) + "</code>";
        i = end + 1;
        continue;
      }
    }
    if (text.compare(i, 2, "[[") == 0) {
      size_t end = closing("]]", i + 2);
      if (end != std::string_view::npos) {
        // Inserted without escaping, because the resolver returns finished HTML.
        out += link(text.substr(i + 2, end - i - 2));
        i = end + 2;
        continue;
      }
    }
    // Must come before the single star test, which would otherwise pair the two opening stars as
    // an empty emphasis.
    if (text.compare(i, 2, "**") == 0) {
      size_t end = closing("**", i + 2);
      if (end != std::string_view::npos) {
        out += "<strong>" + inlineHtml(text.substr(i + 2, end - i - 2), link) + "</strong>";
        i = end + 2;
        continue;
      }
    }
    // Emphasis only where a star opens a word, so that "3 * 4" stays text.
    if (text[i] == '*' && i + 1 < text.size() && text[i + 1] != ' ' && (i == 0 || text[i - 1] == ' ')) {
      // Only the next star is tried as the closer; when a space stands before it, as in "*a * b*",
      // the opening star is written as text.
      size_t end = closing("*", i + 1);
      if (end != std::string_view::npos && text[end - 1] != ' ') {
        out += "<em>" + inlineHtml(text.substr(i + 1, end - i - 1), link) + "</em>";
        i = end + 1;
        continue;
      }
    }
    out += escapeHtml(text.substr(i, 1));
    ++i;
  }
  return out;
}

std::string blocksHtml(std::string_view markdown, const LinkResolver& link, int headingShift) {
  std::vector<std::string_view> ls = lines(markdown);
  std::string out;
  size_t i = 0;
  while (i < ls.size()) {
    // The order of the tests below decides what a line is, and each branch consumes at least one
    // line, which keeps the loop moving.
    std::string_view line = ls[i];
    if (trim(line).empty()) {
      ++i;
      continue;
    }
    if (int level = headingLevel(line)) {
      // Capped at h6, the deepest HTML heading: level 5 with a shift of 2 gives 6, not 7.
      int h = std::min(6, level + headingShift);
      out += "<h" + std::to_string(h) + ">" + inlineHtml(trim(line.substr(size_t(level))), link) + "</h" +
             std::to_string(h) + ">\n";
      ++i;
      continue;
    }
    if (indentOf(line) >= 4) {
      out += "<pre><code>";
      while (i < ls.size() && (indentOf(ls[i]) >= 4 || trim(ls[i]).empty())) {
        // A blank line inside a block belongs to it only when code follows.
        size_t j = i;
        while (j < ls.size() && trim(ls[j]).empty()) ++j;
        if (j == ls.size() || indentOf(ls[j]) < 4) break;
        // Writes the blank lines from i up to j and the code line at j, less four columns of
        // indentation; i ends at j + 1.
        for (; i <= j; ++i) out += escapeHtml(ls[i].size() >= 4 ? ls[i].substr(4) : "") + "\n";
      }
      out += "</code></pre>\n";
      continue;
    }
    // The rule row is what makes a table. A pipe row without one falls through to the paragraph
    // branch.
    if (isTableRow(line) && i + 1 < ls.size() && isTableRow(ls[i + 1]) && isRule(ls[i + 1])) {
      out += "<table>\n<tr>";
      for (std::string_view c : cells(line)) out += "<th>" + inlineHtml(c, link) + "</th>";
      out += "</tr>\n";
      for (i += 2; i < ls.size() && isTableRow(ls[i]); ++i) {
        out += "<tr>";
        for (std::string_view c : cells(ls[i])) out += "<td>" + inlineHtml(c, link) + "</td>";
        out += "</tr>\n";
      }
      out += "</table>\n";
      continue;
    }
    bool ordered = false;
    if (listMarker(line, ordered)) {
      out += ordered ? "<ol>\n" : "<ul>\n";
      bool itemOrdered = ordered;
      while (i < ls.size()) {
        size_t marker = listMarker(ls[i], itemOrdered);
        // A change of marker kind closes this list, and the outer loop opens the next one. Items
        // indented deeper join the same list, as no nesting is kept.
        if (!marker || itemOrdered != ordered) break;
        std::string item(trim(ls[i].substr(marker)));
        // Indented lines without a marker continue the item. The lookahead may overwrite
        // itemOrdered, which is why it is read afresh for each item.
        for (++i; i < ls.size() && !trim(ls[i]).empty() && indentOf(ls[i]) > 0 &&
                  !listMarker(ls[i], itemOrdered);
             ++i)
        {
          item += ' ';
          item += trim(ls[i]);
        }
        out += "<li>" + inlineHtml(item, link) + "</li>\n";
        // One blank line between items keeps the list together; with two, the line after the first
        // is no item, so the list ends.
        while (i < ls.size() && trim(ls[i]).empty() && i + 1 < ls.size() && listMarker(ls[i + 1], itemOrdered))
          ++i;
      }
      out += ordered ? "</ol>\n" : "</ul>\n";
      continue;
    }
    // The first line is taken untested, so a pipe row that began no table still gets consumed
    // here. `ordered` merely receives listMarker's output in the loop.
    std::string para(trim(line));
    for (++i; i < ls.size() && !trim(ls[i]).empty() && !headingLevel(ls[i]) && !listMarker(ls[i], ordered) &&
              !isTableRow(ls[i]);
         ++i)
    {
      para += ' ';
      para += trim(ls[i]);
    }
    out += "<p>" + inlineHtml(para, link) + "</p>\n";
  }
  return out;
}

std::string section(std::string_view markdown, std::string_view title) {
  std::vector<std::string_view> ls = lines(markdown);
  std::string out;
  int level = 0;
  for (std::string_view line : ls) {
    int h = headingLevel(line);
    // Level 0 means the heading is not found yet; the first match wins and is itself left out.
    // After "## Usage", a "###" line is kept and the next "##" or "#" ends the section.
    if (level == 0) {
      if (h && trim(line.substr(size_t(h))) == title) level = h;
      continue;
    }
    if (h && h <= level) break;
    out.append(line);
    out += '\n';
  }
  return out;
}

}  // namespace ks::helpgen
