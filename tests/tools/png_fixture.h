// PNG files built chunk by chunk: headers that promise more than the file
// holds, and the interlaced form the tools' own writer never makes.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace ks::tools::test {

inline void putBigEndian32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

inline std::string pngChunk(const char* type, const std::string& data) {
  std::string body(type, 4);
  body += data;
  std::string out;
  putBigEndian32(out, uint32_t(data.size()));
  out += body;
  putBigEndian32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  return out;
}

// An 8-bit PNG of colour type `colorType` (0 grey, 2 RGB, 6 RGBA) whose one
// IDAT chunk holds `scanlines` (filter bytes included), compressed.
inline std::string pngFile(uint32_t width, uint32_t height, uint8_t colorType, bool interlaced,
                           const std::string& scanlines) {
  std::string header;
  putBigEndian32(header, width);
  putBigEndian32(header, height);
  header += char(8);
  header += char(colorType);
  header += std::string(2, '\0');  // deflate, adaptive filtering
  header += char(interlaced ? 1 : 0);
  std::string packed(compressBound(uLong(scanlines.size())), '\0');
  uLongf size = uLongf(packed.size());
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(scanlines.data()), uLong(scanlines.size()), 9);
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", packed) +
         pngChunk("IEND", "");
}

}  // namespace ks::tools::test
