// Feeds arbitrary text to the marker parser and checks what must hold for
// any input: each ":NAME" becomes one "?", nothing else changes length, and
// the engine text has no markers left.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/sql/sql_markers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  lh::sql::ParsedSql parsed = lh::sql::parse_markers(sql);
  std::size_t removed = 0;
  for (const auto& name : parsed.markers) {
    if (name.empty()) std::abort();
    removed += name.size();  // ":NAME" (1 + n bytes) became "?" (1 byte)
  }
  if (parsed.engine_text.size() + removed != sql.size()) std::abort();
  if (!lh::sql::parse_markers(parsed.engine_text).markers.empty()) std::abort();
  return 0;
}
