#pragma once
// The installation's settings: the database account of every connection and
// the Firebird server, if any, and the embedded engine's lock folder. Read
// from ledgerhub.conf beside the library ([Database] User_Name, Password,
// Server, LockFolder), then the account and server from the user's own
// ledgerhub.conf when the installation has one, and overridden by the
// environment (LEDGERHUB_DB_USER, LEDGERHUB_DB_PASSWORD, LEDGERHUB_DB_SERVER,
// LEDGERHUB_DB_LOCK_FOLDER). The password is never logged, traced or shown.
#include <filesystem>
#include <string>

namespace lh::server {

struct InstallationSettings {
  std::string user_name = "SYSDBA";
  std::string password;
  std::string server;  // empty: the embedded engine; else "host" or "host/port"
  std::string lock_folder;  // empty: the machine's default lock folder

  static InstallationSettings Load(const std::string& module_folder, const std::filesystem::path& user_file = {});
};

// True when the client's settings file, KelCostClient.ini in the host
// program's folder, says [FDBVer] isYgz is a non-zero integer.
bool IsYgzEdition(const std::string& host_folder);

// The folder of the running program, with a trailing "/".
std::string HostProgramFolder();

}  // namespace lh::server
