/*
 * Fills a connection's parameters from fixed driver values and the installation's account, and
 * sets the embedded engine's lock folder when no server is named.
 */
#include "server/connection_setup.h"

#include "platform/sql/engine_setup.h"

namespace lh::server {

void ConfigureConnection(sql::Connection& connection, const InstallationSettings& settings) {
  auto& p = connection.params();
  p.set("DriverName", "Interbase");
  p.set("Database", "");
  p.set("RoleName", "RoleName");
  p.set("ServerCharSet", "");
  p.set("SQLDialect", "3");
  p.set("ErrorResourceFile", "");
  p.set("LocaleCode", "0000");
  p.set("BlobSize", "-1");
  p.set("CommitRetain", "False");
  p.set("WaitOnLocks", "True");
  p.set("Interbase TransIsolation", "ReadCommited");
  p.set("Trim Char", "False");
  p.set("User_Name", settings.user_name);
  p.set("Password", settings.password);
  p.set("Server", settings.server);
  // Done here so that a class which configures its connection before its first statement has the
  // lock folder set in time too.
  UseInstallationLockFolder(settings);
}

void UseInstallationLockFolder(const InstallationSettings& settings) {
  if (settings.server.empty()) sql::use_engine_lock_folder(settings.lock_folder);
}

}  // namespace lh::server
