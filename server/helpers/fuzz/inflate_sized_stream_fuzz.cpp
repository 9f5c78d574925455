// The decode path of a packed project file on arbitrary bytes: it must either
// give exactly the size its field announces or throw PackedStreamError.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/helpers/packed_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string stream(reinterpret_cast<const char*>(data), size);
  lh::UnscrambleHeader(stream);
  try {
    std::string content = lh::InflateSizedStream(stream);
    std::uint32_t announced = 0;
    for (int i = 0; i < 4; ++i) announced |= static_cast<std::uint32_t>(static_cast<unsigned char>(stream[i])) << (8 * i);
    if (content.size() != announced) std::abort();
  } catch (const lh::PackedStreamError&) {
  }
  return 0;
}
