#pragma once
// The settings every database connection of the server is made with.
#include "platform/sql/connection.h"
#include "server/settings.h"

namespace lh::server {

// The driver's parameter lines and the installation's account; "Database"
// is left to the caller.
void ConfigureConnection(sql::Connection& connection, const InstallationSettings& settings);

// Gives the embedded engine the installation's lock folder (none for a
// Firebird server). Every class calls it before its first statement: the
// engine takes the folder when it starts and keeps it for the process.
void UseInstallationLockFolder(const InstallationSettings& settings);

}  // namespace lh::server
