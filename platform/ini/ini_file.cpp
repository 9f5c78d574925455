/*
 * Feeds INI text through inih into one flat map and answers lookups from it. Load and Parse give
 * inih the same callback, which stores values under a folded key, and Get folds its arguments with
 * the same function, so storing and lookup have to stay in step.
 */
#include "platform/ini/ini_file.h"

#include <ini.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>

namespace lh::ini {
namespace {

// The newline keeps the two parts apart, since a parsed line cannot contain one: "a" with "bc"
// never equals "ab" with "c". Only ASCII letters fold; bytes above 0x7F pass through in any
// locale.
std::string Key(std::string_view section, std::string_view name) {
  std::string key;
  key.reserve(section.size() + name.size() + 1);
  for (char c : section) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  key.push_back('\n');
  for (char c : name) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return key;
}

}  // namespace

int IniFile::Handler(void* user, const char* section, const char* name, const char* value) {
  auto* self = static_cast<IniFile*>(user);
  // The first occurrence of a key wins, as Windows reads it.
  self->values_.emplace(Key(section, name), value);
  // inih takes nonzero as success and would count a zero as an error on this line.
  return 1;
}

IniFile IniFile::Load(const std::filesystem::path& file) {
  IniFile ini;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (f) ini_parse_file(f.get(), &IniFile::Handler, &ini);
  return ini;
}

IniFile IniFile::Parse(const std::string& text) {
  IniFile ini;
  ini_parse_string(text.c_str(), &IniFile::Handler, &ini);
  return ini;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  auto it = values_.find(Key(section, key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<long long> IniFile::GetInteger(std::string_view section, std::string_view key) const {
  auto text = Get(section, key);
  if (!text || text->empty()) return std::nullopt;
  const char* begin = text->data();
  const char* end = begin + text->size();
  // from_chars takes a minus sign but not a plus, so "+3" is read from the 3.
  if (*begin == '+') ++begin;
  long long value = 0;
  auto [p, ec] = std::from_chars(begin, end, value);
  // "12x" parses as 12 but stops before the end, so it is refused, as is a number too large for
  // long long.
  if (ec != std::errc() || p != end) return std::nullopt;
  return value;
}

}  // namespace lh::ini
