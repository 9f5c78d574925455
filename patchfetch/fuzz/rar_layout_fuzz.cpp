// libFuzzer target: the RAR block walk of the extractor adapter on any bytes.
// It must never read outside the input, and what it accepts must be a chain
// that ends inside the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "patchfetch/rarex/rar_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const lh::patchfetch::RarLayout layout = lh::patchfetch::read_rar_layout(bytes);
  // Every file member has a header of at least its fixed fields.
  if (layout.error.empty() && layout.files.size() > size / 7) std::abort();
  return 0;
}
