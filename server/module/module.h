#pragma once
// The library frame: the module-wide object count behind DllCanUnloadNow,
// and the folder the library was loaded from.
#include <filesystem>
#include <string>

#include "platform/com/object.h"

namespace lh::server {

com::ModuleCounter& Module();

// The folder of this library's own file, with a trailing "/".
std::string GetModulePath();

// Where the files the server finds "beside the library" are, each with a
// trailing "/": the library's folder in a portable installation; installed
// from packages, ledgerhub.conf in /etc/ledgerhub, DB.XML in
// /usr/share/ledgerhub, the system database and DataBase/ in
// /var/lib/ledgerhub.
std::string SettingsFolder();
// Installed from packages: the user's own ledgerhub.conf
// ($XDG_CONFIG_HOME/ledgerhub/ledgerhub.conf); empty in a portable installation.
std::filesystem::path UserSettingsFile();
std::string ReadOnlyDataFolder();
std::string WritableDataFolder();

}  // namespace lh::server
