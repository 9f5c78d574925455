#pragma once
// Code page 936 bytes to UTF-8 for the trace. Bytes that do not convert are
// written as U+FFFD so that a trace line is always valid UTF-8.
#include <string>
#include <string_view>

namespace lh::sql {

std::string trace_text_to_utf8(std::string_view cp936);

}  // namespace lh::sql
