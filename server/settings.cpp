/*
 * Builds the settings in layers in which a later source replaces an earlier one: the struct's
 * defaults, the installation's file, the user's file, then the environment. A key that a layer
 * lacks keeps the value from below, so the order of the statements in Load is the precedence.
 */
#include "server/settings.h"

#include <cstdlib>
#include <filesystem>

#include "platform/ini/ini_file.h"

namespace lh::server {
namespace {

// An unset variable leaves the value alone, while one that is set but empty does replace it.
void Override(std::string& value, const char* variable) {
  if (const char* v = std::getenv(variable)) value = v;
}

}  // namespace

InstallationSettings InstallationSettings::Load(const std::string& module_folder,
                                                const std::filesystem::path& user_file) {
  InstallationSettings s;
  auto ini = ini::IniFile::Load(std::filesystem::path(module_folder) / "ledgerhub.conf");
  if (auto v = ini.Get("Database", "LockFolder")) s.lock_folder = *v;
  // A user may have an account of their own; the lock folder stays the
  // machine's, since two lock folders for one file corrupt it.
  for (const auto& file : {ini, ini::IniFile::Load(user_file)}) {
    if (auto v = file.Get("Database", "User_Name")) s.user_name = *v;
    if (auto v = file.Get("Database", "Password")) s.password = *v;
    if (auto v = file.Get("Database", "Server")) s.server = *v;
  }
  Override(s.user_name, "LEDGERHUB_DB_USER");
  Override(s.password, "LEDGERHUB_DB_PASSWORD");
  Override(s.server, "LEDGERHUB_DB_SERVER");
  Override(s.lock_folder, "LEDGERHUB_DB_LOCK_FOLDER");
  return s;
}

bool IsYgzEdition(const std::string& host_folder) {
  auto ini = ini::IniFile::Load(std::filesystem::path(host_folder) / "KelCostClient.ini");
  auto value = ini.GetInteger("FDBVer", "isYgz");
  return value && *value != 0;
}

std::string HostProgramFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string folder = ec ? std::string(".") : exe.parent_path().string();
  // An unreadable link ends as "./", and a program in the root directory keeps its single "/".
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace lh::server
