#pragma once
// The code mapping file "TarvoToKelBm.txt": lines "other vendor's code=the
// maker's code". It is read once per import; a lookup finds the first line
// whose part before the first "=" equals the code, ASCII letter case
// ignored, and yields the text after that "=" (lines without "=" never
// match, no match yields an empty text).

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lh::ratebook {

inline constexpr std::string_view kCodeMappingFileName = "TarvoToKelBm.txt";

class CodeMapping {
public:
  // Throws ImportError when the file is missing, unreadable, empty, or
  // neither UTF-8 nor code page 936 text.
  static CodeMapping load(const std::filesystem::path& file);
  // The file's bytes: UTF-8 when they start with a byte-order mark or are
  // valid UTF-8, else code page 936.
  static CodeMapping parse(std::string_view bytes, const std::string& file_name);

  // The mapped text, or empty.
  std::string TranCodeToKel(std::string_view sTarvo) const;
  bool empty() const { return map_.empty(); }

private:
  std::unordered_map<std::string, std::string> map_;  // folded code -> mapped text
};

}  // namespace lh::ratebook
