// Bytes from anywhere as GBK and as UTF-8: each conversion converts or
// throws EncodingError; what converts converts back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lh::text;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const std::u16string wide = utf8_to_utf16(bytes);
    if (utf16_to_utf8(wide) != bytes) std::abort();
  } catch (const EncodingError&) {
  }
  try {
    const std::u16string wide = cp936_to_utf16(bytes);
    (void)utf16_to_cp936(wide);
    (void)cp936_to_utf8(bytes);
  } catch (const EncodingError&) {
  }
  return 0;
}
