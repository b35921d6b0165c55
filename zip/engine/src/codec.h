// Inflate and CRC-32. Two codecs sit behind these calls: ISA-L, loaded at run
// time where the machine has it (codec_isal.cpp), and zlib (codec_zlib.cpp);
// codec.cpp picks one on first use. Deflate is always zlib's and lives in the
// writer.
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

enum class Codec : uint8_t { Isal, Zlib };

// The codec in use. Chosen once, on first use: ISA-L when libisal.so.2 loads,
// has every function the engine calls and decodes a known stream correctly;
// zlib otherwise, and always when the environment sets KS_ZIP_CODEC=zlib.
Codec activeCodec() noexcept;
// Whether ISA-L loaded (and passed its check) in this process.
bool isalLoaded() noexcept;
// For tests: makes `codec` the one used from now on; false, and nothing
// changes, when it is not loaded. An inflater keeps the codec it was made with.
bool useCodec(Codec codec) noexcept;

}  // namespace ks::zip::detail
