#pragma once
// The settings of ledgerhubd: an INI file, section [Host].
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lh::host {

class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ListenAddress {
  std::string host;  // an IPv4 or IPv6 address, without brackets
  int port = 0;
  bool is_loopback() const;
};

struct HostSettings {
  ListenAddress listen{"127.0.0.1", 7311};
  std::filesystem::path tls_certificate;
  std::filesystem::path tls_key;
  std::filesystem::path users;
  std::vector<std::filesystem::path> data_roots;  // canonical, each an existing folder
  std::size_t max_connections = 64;
  std::size_t max_request_bytes = 64u << 20;
  std::size_t max_sessions_per_user = 16;
  std::chrono::seconds idle_timeout{15 * 60};
  std::chrono::seconds request_timeout{60};

  bool uses_tls() const { return !tls_certificate.empty(); }
};

// "host:port", "[v6]:port"; throws SettingsError.
ListenAddress ParseListenAddress(const std::string& text);

// Reads and checks the file: relative paths are taken from the file's folder;
// a non-loopback address without a certificate and key, a missing users file
// or a data root that is no folder is refused with the reason.
HostSettings LoadHostSettings(const std::filesystem::path& file);

}  // namespace lh::host
