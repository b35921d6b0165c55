// Inflate and CRC-32, from ISA-L or zlib as CMake chooses (codec_isal.cpp,
// codec_zlib.cpp). Deflate is always zlib's and lives in the writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ks::zip::detail {

uint32_t crc32Update(uint32_t crc, const void* data, size_t size) noexcept;

enum class InflateStatus : uint8_t { Progress, End, Error };

// One raw DEFLATE stream (no wrapper, 32 KiB window).
struct Inflater;
Inflater* inflaterCreate() noexcept;  // nullptr when memory is short
void inflaterDestroy(Inflater* inflater) noexcept;
// Makes the inflater ready for a new stream.
void inflaterReset(Inflater* inflater) noexcept;

// Consumes from in/inSize and fills out/outSize, advancing both. End once the
// final block is decoded and all of it is in the output; Error for a damaged
// stream (including a back-reference before the stream's start).
InflateStatus inflaterRun(Inflater* inflater, const uint8_t*& in, size_t& inSize, uint8_t*& out,
                          size_t& outSize) noexcept;

}  // namespace ks::zip::detail
