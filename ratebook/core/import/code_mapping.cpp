/*
 * Reads a mapping file into a hash map and answers code lookups from it. load checks and reads the
 * file, then hands the bytes to parse, which has decode turn them into UTF-8 before it splits the
 * lines. Codes are folded both when stored and when looked up, and the two sides have to fold
 * alike or lookups miss.
 */
#include "ratebook/core/import/code_mapping.h"

#include <fstream>
#include <iterator>

#include "platform/text/encoding.h"
#include "ratebook/core/import/import_error.h"

namespace lh::ratebook {

namespace {

// Bytes of multi-byte UTF-8 characters lie at 0x80 and above, so they pass through intact.
std::string fold_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool valid_utf8(std::string_view bytes) {
  try {
    text::utf8_to_utf16(bytes);
    return true;
  } catch (const text::EncodingError&) {
    return false;
  }
}

std::string decode(std::string_view bytes, const std::string& file_name) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  const bool has_bom = bytes.starts_with(bom);
  if (has_bom) bytes.remove_prefix(bom.size());
  // UTF-8 is tried first because GBK also accepts many valid UTF-8 byte runs, as other characters.
  // A byte-order mark rules out the GBK attempt.
  if (has_bom || valid_utf8(bytes)) {
    if (!valid_utf8(bytes))
      throw ImportError("代码对照文件" + in_quotes(file_name) + "以UTF-8标记开头，但内容不是有效的UTF-8文本。");
    return std::string(bytes);
  }
  try {
    return text::cp936_to_utf8(bytes);
  } catch (const text::EncodingError& e) {
    throw ImportError("代码对照文件" + in_quotes(file_name) + "既不是UTF-8文本也不是GBK文本（第" +
                      std::to_string(e.offset() + 1) + "个字节无法识别）。");
  }
}

}  // namespace

CodeMapping CodeMapping::load(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    throw ImportError("找不到代码对照文件" + in_quotes(name) + "。");
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) throw ImportError("无法读取代码对照文件" + in_quotes(name) + "。");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ImportError("无法读取代码对照文件" + in_quotes(name) + "。");
  return parse(bytes, name);
}

CodeMapping CodeMapping::parse(std::string_view bytes, const std::string& file_name) {
  const std::string text = decode(bytes, file_name);
  CodeMapping m;
  // Lines end with CR LF, LF or a lone CR.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // try_emplace keeps the first line for a code. A line A1=B=C stores a1 with B=C, and blanks
    // around the sign are kept.
    if (std::size_t eq = line.find('='); eq != std::string_view::npos)
      m.map_.try_emplace(fold_ascii(line.substr(0, eq)), line.substr(eq + 1));
    // After a last line without a terminator, compare sees an empty rest, so start becomes size +
    // 1 and the loop ends.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  if (m.map_.empty()) throw ImportError("代码对照文件" + in_quotes(file_name) + "是空的：没有“编码=代号”形式的行。");
  return m;
}

std::string CodeMapping::TranCodeToKel(std::string_view sTarvo) const {
  auto it = map_.find(fold_ascii(sTarvo));
  return it == map_.end() ? std::string() : it->second;
}

}  // namespace lh::ratebook
