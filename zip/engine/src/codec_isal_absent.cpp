// The build without ISA-L: zlib is the only codec.
#include "codec_table.h"

namespace ks::zip::detail {

const CodecTable* isalCodec() noexcept { return nullptr; }

}  // namespace ks::zip::detail
