#include "platform/sql/trace_text.h"

#include "platform/text/encoding.h"

namespace lh::sql {

std::string trace_text_to_utf8(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    try {
      out += text::cp936_to_utf8(in);
      break;
    } catch (const text::EncodingError& e) {
      // Keep what converts, mark the one byte that does not, go on after it.
      std::size_t bad = std::min(e.offset(), in.size() - 1);
      out += text::cp936_to_utf8(in.substr(0, bad));
      out += "\xEF\xBF\xBD";
      in.remove_prefix(bad + 1);
    }
  }
  return out;
}

}  // namespace lh::sql
