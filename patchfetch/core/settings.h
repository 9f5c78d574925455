#pragma once
// The settings of the installation: "patchfetch.ini" beside the program (or,
// installed from packages, in /etc/ledgerhub) and the install-disc file
// "KelRoadYgzInstall.ini".
//
//   [Server] Hosts=host[:port],...   tried in order, port 21 when absent
//            User=, Password=        the FTP account (never logged or shown)
//            Passive=0|1             passive data connections (default: active)
//            RequireTls=0|1          refuse a server that does not offer TLS
//            CaFile=PATH             certificates to trust besides the system's
//            PublicKey=HEX           Ed25519 key the server manifest must be signed with
//   [APP]    IgnoreUpdate=0|1        a silent start does nothing when set
//            InstallDiscUrl=URL      default address of the install disc
//            DataFolder=PATH         installed from packages: the folder upgraded
// PATCHFETCH_HOSTS, PATCHFETCH_USER and PATCHFETCH_PASSWORD override the
// account settings.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lh::patchfetch {

inline constexpr const char* kSettingsFileName = "patchfetch.ini";
inline constexpr const char* kInstallDiscFileName = "KelRoadYgzInstall.ini";

struct ServerAddress {
  std::string host;
  int port = 21;
  bool operator==(const ServerAddress&) const = default;
};

// A setting that cannot be used as written; what() names the key, never a password.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Settings {
  std::vector<ServerAddress> hosts;
  std::string user;
  std::string password;
  bool passive = false;
  bool require_tls = false;
  std::filesystem::path ca_file;
  std::optional<std::array<std::uint8_t, 32>> public_key;
  bool ignore_update = false;
  std::string install_disc_url;
  // The first setting that cannot be used, or empty. The APP keys are read
  // whatever it says, so a bad server setting never hides IgnoreUpdate.
  std::string error;
};

// "a,b:2121" -> {a:21, b:2121}. Throws SettingsError on an empty host or a
// port that is not 1..65535.
std::vector<ServerAddress> parse_host_list(const std::string& text);

// Reads program_dir/patchfetch.ini and the environment overrides; a value
// that cannot be used (a bad or empty host list, a bad key) is named in
// `error`. A missing file reads as defaults.
Settings load_settings(const std::filesystem::path& program_dir);

// Writes "IgnoreUpdate" into program_dir/patchfetch.ini, keeping every other
// line as it is. Throws std::system_error when the file cannot be written.
void write_ignore_update(const std::filesystem::path& program_dir, bool value);

// The address "下载安装盘" opens: "url" of section "web" of
// KelRoadYgzInstall.ini, read for each click; when empty, the default of the
// installation's settings.
std::string install_disc_url(const std::filesystem::path& program_dir, const Settings& settings);

}  // namespace lh::patchfetch
