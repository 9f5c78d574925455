#pragma once
// INI files as Windows reads them: section and key names compare without
// regard to case, values keep their bytes (code page 936 text survives).
// Reading only; parsed with inih.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lh::ini {

class IniFile {
 public:
  // A missing or unreadable file reads as an empty one; a line inih cannot
  // parse is skipped, as Windows skips it.
  static IniFile Load(const std::filesystem::path& file);
  static IniFile Parse(const std::string& text);

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // The value as a decimal integer; nullopt when absent or not an integer.
  std::optional<long long> GetInteger(std::string_view section, std::string_view key) const;

 private:
  static int Handler(void* user, const char* section, const char* name, const char* value);
  std::map<std::string, std::string> values_;  // "section\nkey" folded to lower case
};

}  // namespace lh::ini
