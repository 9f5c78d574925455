#pragma once
// The library frame: the module-wide object count behind DllCanUnloadNow,
// and the folder the library was loaded from.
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
std::string ReadOnlyDataFolder();
std::string WritableDataFolder();

}  // namespace lh::server
