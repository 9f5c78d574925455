/*
 * Turns the Host section of an ini file into a HostSettings, or throws SettingsError at the first
 * value the host cannot run with. Relative paths are taken from the settings file's folder, not
 * the working directory. The listen address and the TLS pair are read before the check that ties
 * them together, and an absent number keeps the default already in the structure.
 */
#include "host/host_settings.h"

#include <arpa/inet.h>

#include "common/loopback_address.h"
#include "platform/ini/ini_file.h"

namespace lh::host {
namespace fs = std::filesystem;

bool ListenAddress::is_loopback() const { return is_loopback_address(host); }

ListenAddress ParseListenAddress(const std::string& text) {
  ListenAddress out;
  std::string port;
  // Brackets keep the colons of an IPv6 address apart from the port's: [::1]:8080 gives ::1 and
  // 8080.
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      throw SettingsError("Listen: \"" + text + "\" is not [address]:port");
    out.host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // The last colon separates the port, so an unbracketed ::1:80 also splits, into ::1 and 80.
    auto colon = text.rfind(':');
    if (colon == std::string::npos) throw SettingsError("Listen: \"" + text + "\" is not address:port");
    out.host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  in_addr v4{};
  in6_addr v6{};
  // Only numeric addresses pass; a name such as localhost is refused, not resolved.
  if (::inet_pton(AF_INET, out.host.c_str(), &v4) != 1 && ::inet_pton(AF_INET6, out.host.c_str(), &v6) != 1)
    throw SettingsError("Listen: \"" + out.host + "\" is not an IP address");
  try {
    std::size_t used = 0;
    out.port = std::stoi(port, &used);
    // stoi stops at the first character it cannot use, so 80x would pass as 80 without the length
    // check. The throw lands in the handler below, giving every bad port the same message. Port 0
    // is accepted.
    if (used != port.size() || out.port < 0 || out.port > 65535) throw std::out_of_range("port");
  } catch (const std::exception&) {
    throw SettingsError("Listen: \"" + port + "\" is not a port number");
  }
  return out;
}

namespace {

std::size_t PositiveNumber(const ini::IniFile& ini, const char* key, std::size_t fallback) {
  // Only an absent key falls back; one that is present but unusable is an error, so a typing
  // mistake cannot silently become the default.
  if (!ini.Get("Host", key)) return fallback;
  auto value = ini.GetInteger("Host", key);
  if (!value || *value <= 0) throw SettingsError(std::string(key) + ": a positive whole number is needed");
  return static_cast<std::size_t>(*value);
}

fs::path PathSetting(const ini::IniFile& ini, const char* key, const fs::path& base) {
  // A missing key and an empty value both give an empty path, which the caller reads as not set.
  std::string value = ini.Get("Host", key).value_or("");
  if (value.empty()) return {};
  fs::path p(value);
  return p.is_absolute() ? p : base / p;
}

std::vector<fs::path> DataRoots(const std::string& list, const fs::path& base) {
  std::vector<fs::path> roots;
  std::size_t start = 0;
  // start may equal the size after a trailing separator; substr then yields an empty item, which
  // is skipped.
  while (start <= list.size()) {
    auto end = list.find_first_of(";,", start);
    std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // For an all-blank item the first erase removes everything, and the second then wraps npos + 1
    // to 0 and does nothing.
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (!item.empty()) {
      fs::path p = fs::path(item).is_absolute() ? fs::path(item) : base / item;
      std::error_code ec;
      if (!fs::is_directory(p, ec)) throw SettingsError("DataRoots: \"" + p.string() + "\" is not a folder");
      // canonical resolves links and dot segments but needs an existing path, hence the folder
      // check first.
      roots.push_back(fs::canonical(p));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return roots;
}

}  // namespace

HostSettings LoadHostSettings(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw SettingsError("no settings file " + file.string());
  ini::IniFile ini = ini::IniFile::Load(file);
  // Made absolute first, since a bare file name has an empty parent path.
  const fs::path base = fs::absolute(file).parent_path();
  HostSettings s;
  if (auto listen = ini.Get("Host", "Listen"); listen && !listen->empty()) s.listen = ParseListenAddress(*listen);
  s.tls_certificate = PathSetting(ini, "TlsCertificate", base);
  s.tls_key = PathSetting(ini, "TlsKey", base);
  if (s.tls_certificate.empty() != s.tls_key.empty())
    throw SettingsError("TlsCertificate and TlsKey are given together or not at all");
  for (const auto& p : {s.tls_certificate, s.tls_key})
    if (!p.empty() && !fs::is_regular_file(p, ec)) throw SettingsError("no such file " + p.string());
  if (!s.listen.is_loopback() && !s.uses_tls())
    throw SettingsError("Listen " + s.listen.host + " is not a loopback address: TlsCertificate and TlsKey are required");
  s.users = PathSetting(ini, "Users", base);
  if (s.users.empty()) throw SettingsError("Users: the users file is not named");
  s.data_roots = DataRoots(ini.Get("Host", "DataRoots").value_or(""), base);
  if (s.data_roots.empty()) throw SettingsError("DataRoots: no folder is named");
  s.max_connections = PositiveNumber(ini, "MaxConnections", s.max_connections);
  s.max_request_bytes = PositiveNumber(ini, "MaxRequestBytes", s.max_request_bytes);
  s.max_sessions_per_user = PositiveNumber(ini, "MaxSessionsPerUser", s.max_sessions_per_user);
  s.idle_timeout = std::chrono::seconds(PositiveNumber(ini, "IdleTimeout", s.idle_timeout.count()));
  s.request_timeout = std::chrono::seconds(PositiveNumber(ini, "RequestTimeout", s.request_timeout.count()));
  return s;
}

}  // namespace lh::host
