// ks-contact-sheet: lays PNG images out in a grid, each labelled with the
// built-in bitmap font, and writes one RGB PNG.
//
//   ks-contact-sheet [--columns N] [--title TEXT] OUT.png LABEL=IMAGE.png...
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "font.h"
#include "png_io.h"
#include "text.h"

namespace tools = ks::tools;

namespace {

struct Cell {
  std::string label;
  tools::Image image;
};

constexpr int kMargin = 8;
constexpr uint8_t kBackground = 40;

void put(tools::Image& sheet, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  // drawText and drawImage do no bounds checks against the sheet themselves; pixels that fall
  // outside it are dropped here.
  if (x < 0 || y < 0 || x >= sheet.width || y >= sheet.height) return;
  sheet.setSample(x, y, 0, r);
  sheet.setSample(x, y, 1, g);
  sheet.setSample(x, y, 2, b);
}

// Text at (x, y) in pixels `scale` times the font's; clipped to `maxWidth`.
void drawText(tools::Image& sheet, int x, int y, const std::string& text, int scale,
              int maxWidth) {
  for (size_t i = 0; i < text.size(); ++i) {
    // The position comes from the byte index, so a character without a glyph leaves a gap, and a
    // two-byte UTF-8 character takes two places.
    int gx = x + int(i) * tools::kGlyphAdvance * scale;
    // Clipping is by whole glyphs: the first one that would cross maxWidth ends the text.
    if (gx + tools::kGlyphWidth * scale > x + maxWidth) break;
    const tools::Glyph* g = tools::findGlyph(text[i]);
    if (!g) continue;
    for (int row = 0; row < tools::kGlyphHeight; ++row)
      for (int col = 0; col < tools::kGlyphWidth; ++col)
        if (g->rows[row][col] == '#')
          for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx)
              put(sheet, gx + col * scale + dx, y + row * scale + dy, 235, 235, 235);
  }
}

// Any layout and depth as display RGB; alpha shown over a checkerboard.
void drawImage(tools::Image& sheet, int x0, int y0, const tools::Image& im) {
  // A 16-bit sample keeps its high byte, so 0xABCD is drawn as 0xAB.
  int shift = im.depth == 16 ? 8 : 0;
  bool grey = im.channels < 3;
  bool alpha = im.channels == 2 || im.channels == 4;
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) {
      uint32_t r = im.sample(x, y, 0) >> shift;
      uint32_t g = grey ? r : im.sample(x, y, 1) >> shift;
      uint32_t b = grey ? r : im.sample(x, y, 2) >> shift;
      if (alpha) {
        // Alpha is the last channel in both forms that have it: index 1 for grey+alpha, 3 for
        // RGBA.
        uint32_t a = im.sample(x, y, im.channels - 1) >> shift;
        // The squares are 8 pixels wide and counted from the image's own corner, so the pattern
        // starts alike in each cell.
        uint32_t check = ((x / 8 + y / 8) % 2) ? 150 : 100;
        // The colour is not premultiplied: r = 200 with a = 128 over check = 100 gives (25600 +
        // 12700) / 255 = 150.
        r = (r * a + check * (255 - a)) / 255;
        g = (g * a + check * (255 - a)) / 255;
        b = (b * a + check * (255 - a)) / 255;
      }
      put(sheet, x0 + x, y0 + y, uint8_t(r), uint8_t(g), uint8_t(b));
    }
}

// Returns 2 so that main can pass it on as the exit status for a bad command line; a file that
// cannot be read or written ends with 1.
int usage(const char* message) {
  if (message) std::fprintf(stderr, "ks-contact-sheet: %s\n", message);
  std::fputs("usage: ks-contact-sheet [--columns N] [--title TEXT] OUT.png LABEL=IMAGE.png...\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int columns = 4;
  std::string title;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option given last, without its value, fails the i + 1 test and ends up reported as
    // unknown.
    if (a == "--columns" && i + 1 < argc) {
      auto n = tools::parseInt(argv[++i]);
      // The range is tested on the 64-bit value, before it is narrowed to int.
      if (!n || *n < 1 || *n > 64) return usage("--columns needs 1 to 64");
      columns = int(*n);
    } else if (a == "--title" && i + 1 < argc) {
      title = argv[++i];
    } else if (a.rfind("--", 0) == 0) {
      return usage(("unknown option " + a).c_str());
    } else {
      args.push_back(a);
    }
  }
  if (args.size() < 2) return usage("needs an output and at least one image");

  std::vector<Cell> cells;
  int cellW = 0, cellH = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    // Splitting at the last '=' means the path cannot contain one: a=b=c.png is the file c.png
    // labelled a=b.
    size_t eq = args[i].rfind('=');  // labels may hold '=' themselves
    if (eq == std::string::npos) return usage("images are given as LABEL=IMAGE.png");
    Cell c;
    c.label = args[i].substr(0, eq);
    std::string error;
    if (!tools::readPng(args[i].substr(eq + 1), c.image, error)) {
      std::fprintf(stderr, "ks-contact-sheet: %s\n", error.c_str());
      return 1;
    }
    // One cell size serves the whole grid, taken from the widest and the tallest image; smaller
    // images sit at the top left of their cells.
    cellW = std::max(cellW, c.image.width);
    cellH = std::max(cellH, c.image.height);
    cells.push_back(std::move(c));
  }
  // At least one cell exists by now, so columns stays above zero for the divisions below. Five
  // images in four columns give (5 + 3) / 4 = 2 rows.
  columns = std::min<int>(columns, int(cells.size()));
  int rows = int((cells.size() + size_t(columns) - 1) / size_t(columns));
  const int labelScale = 2;
  // The 8 extra pixels are split around a large label: it is drawn 4 below the cell, which leaves
  // 4 under it.
  const int labelH = tools::kGlyphHeight * labelScale + 8;
  const int titleH = title.empty() ? 0 : tools::kGlyphHeight * 3 + kMargin;

  tools::Image sheet;
  sheet.channels = 3;
  sheet.depth = 8;
  // Each column brings the margin on its right and the first term adds the left one: four columns
  // of 100 pixels make 8 + 4 * 108 = 440.
  sheet.width = kMargin + columns * (cellW + kMargin);
  sheet.height = kMargin + titleH + rows * (cellH + labelH + kMargin);
  // Filling each byte with the same value gives an even grey, since the sheet has 8-bit samples.
  sheet.pixels.assign(sheet.rowBytes() * size_t(sheet.height), kBackground);
  if (!title.empty()) drawText(sheet, kMargin, kMargin, title, 3, sheet.width - 2 * kMargin);

  for (size_t i = 0; i < cells.size(); ++i) {
    int col = int(i) % columns, row = int(i) / columns;
    int x = kMargin + col * (cellW + kMargin);
    int y = kMargin + titleH + row * (cellH + labelH + kMargin);
    drawImage(sheet, x, y, cells[i].image);
    // The large label when it fits the cell, else the font at its own size.
    int scale = int(cells[i].label.size()) * tools::kGlyphAdvance * labelScale <= cellW
                    ? labelScale
                    : 1;
    drawText(sheet, x, y + cellH + 4, cells[i].label, scale, cellW);
  }
  std::string error;
  if (!tools::writePng(args[0], sheet, error)) {
    std::fprintf(stderr, "ks-contact-sheet: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
