// Inflate and CRC-32. Two codecs sit behind these calls: ISA-L, linked in on
// the targets where the build chooses it (codec_isal.cpp), and zlib
// (codec_zlib.cpp); codec.cpp dispatches to the build's. Deflate is always
// zlib's and lives in the writer.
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

// The codec in use: ISA-L where the build links it in, zlib otherwise. Fixed
// by the build; nothing of the machine or the process changes it.
Codec activeCodec() noexcept;
// Whether ISA-L is linked into this build.
bool isalBuiltIn() noexcept;
// For tests alone, which run each case under both codecs: makes `codec` the
// one used from now on; false, and nothing changes, when the build has no
// such codec. An inflater keeps the codec it was made with.
bool useCodec(Codec codec) noexcept;

}  // namespace ks::zip::detail
