/*
 * Reads the upgrader's settings from the INI file and the environment, where an environment
 * variable wins over the file. load_settings reports an unusable host list or key in the error
 * field instead of throwing, so the other settings are still filled in. Switching IgnoreUpdate
 * writes to the same file that load_settings reads, while the install-disc address comes from a
 * separate file with these settings as its fallback.
 */
#include "patchfetch/core/settings.h"

#include <charconv>
#include <cstdlib>

#include "patchfetch/core/ini_editor.h"
#include "patchfetch/core/installation.h"
#include "patchfetch/core/signature.h"
#include "platform/ini/ini_file.h"

namespace lh::patchfetch {
namespace {

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// A variable that is set but empty gives an empty string, not nullopt, so it still overrides the
// file.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Windows reads a boolean INI value as an integer: anything but 0 is true,
// and text that is no number reads as 0.
bool ini_bool(const ini::IniFile& ini, const char* section, const char* key) {
  return ini.GetInteger(section, key).value_or(0) != 0;
}

std::optional<std::array<std::uint8_t, 32>> parse_public_key(const std::string& text) {
  if (trim(text).empty()) return std::nullopt;
  std::array<std::uint8_t, 32> key{};
  // Throwing keeps a mistyped key from passing for no key at all, which only blank text means.
  if (!from_hex(text, key.data(), key.size())) throw SettingsError("Server/PublicKey is not 64 hexadecimal digits");
  return key;
}

}  // namespace

std::vector<ServerAddress> parse_host_list(const std::string& text) {
  std::vector<ServerAddress> hosts;
  std::size_t start = 0;
  // For "a,b:2121" start goes 0, 2, 9, one past the length of 8, which ends the loop. The <= lets
  // empty text through once, so it is refused as an empty host instead of giving an empty list.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string item = trim(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    if (item.empty()) {
      if (comma == std::string::npos && !hosts.empty()) break;  // a trailing comma
      throw SettingsError("Server/Hosts has an empty host");
    }
    ServerAddress address;
    auto colon = item.rfind(':');
    if (colon != std::string::npos) {
      std::string port = item.substr(colon + 1);
      int value = 0;
      auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
      // from_chars must consume the whole port, so "21x" and " 21" are refused along with 0 and
      // 65536.
      if (port.empty() || ec != std::errc() || p != port.data() + port.size() || value < 1 || value > 65535)
        throw SettingsError("Server/Hosts has a bad port in \"" + item + "\"");
      address.port = value;
      item = trim(item.substr(0, colon));
      if (item.empty()) throw SettingsError("Server/Hosts has an empty host");
    }
    for (unsigned char c : item)
      if (c <= ' ' || c == '/' || c == '@' || c == '?' || c == '#')
        throw SettingsError("Server/Hosts has a bad host name \"" + item + "\"");
    address.host = item;
    hosts.push_back(address);
  }
  return hosts;
}

Settings load_settings(const std::filesystem::path& program_dir) {
  const ini::IniFile ini = ini::IniFile::Load(settings_folder(program_dir) / kSettingsFileName);
  Settings settings;
  settings.ignore_update = ini_bool(ini, "APP", "IgnoreUpdate");
  settings.install_disc_url = trim(ini.Get("APP", "InstallDiscUrl").value_or(""));
  try {
    std::string hosts = env("PATCHFETCH_HOSTS").value_or(ini.Get("Server", "Hosts").value_or(""));
    if (trim(hosts).empty()) throw SettingsError("Server/Hosts is not set");
    settings.hosts = parse_host_list(hosts);
    // Runs only once the hosts are accepted, so after a bad host list public_key is empty whatever
    // the file holds; error tells the two cases apart.
    settings.public_key = parse_public_key(ini.Get("Server", "PublicKey").value_or(""));
  } catch (const SettingsError& e) {
    settings.error = e.what();
  }
  // User and password are not trimmed here, unlike the install-disc address and the certificate
  // path, so blanks in them count.
  settings.user = env("PATCHFETCH_USER").value_or(ini.Get("Server", "User").value_or(""));
  settings.password = env("PATCHFETCH_PASSWORD").value_or(ini.Get("Server", "Password").value_or(""));
  settings.passive = ini_bool(ini, "Server", "Passive");
  settings.require_tls = ini_bool(ini, "Server", "RequireTls");
  settings.ca_file = trim(ini.Get("Server", "CaFile").value_or(""));
  return settings;
}

void write_ignore_update(const std::filesystem::path& program_dir, bool value) {
  set_ini_file_value(settings_folder(program_dir) / kSettingsFileName, "APP", "IgnoreUpdate", value ? "1" : "0");
}

std::string install_disc_url(const std::filesystem::path& program_dir, const Settings& settings) {
  // Looked for in program_dir itself, not in settings_folder.
  const ini::IniFile ini = ini::IniFile::Load(program_dir / kInstallDiscFileName);
  std::string url = trim(ini.Get("web", "url").value_or(""));
  return url.empty() ? settings.install_disc_url : url;
}

}  // namespace lh::patchfetch
