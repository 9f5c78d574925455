/*
 * Finds the server's folders from the place of its own library file. The folder functions ask
 * IsPortable first: a portable installation uses the library's folder for everything, any other
 * the system folders. Nothing is cached, so the answer can change between calls.
 */
#include "platform/com/activation.h"
#include "platform/install/install_layout.h"
#include "server/module/module.h"

namespace lh::server {
namespace {

std::string WithSlash(const std::filesystem::path& folder) {
  std::string text = folder.string();
  // Callers can append a file name directly: "/opt/x" becomes "/opt/x/", "/opt/x/" stays as it is,
  // and an empty path becomes "/".
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// Decided at each call: a file put beside the library makes it portable.
bool IsPortable() {
  return install::is_portable(GetModulePath(), {"KELCOSTSYSTEM.FDB", "KELCOSTSYSTEMYGZ.FDB", "DB.XML", "DataBase",
                                                "ledgerhub.conf"});
}

std::string PortableOr(const std::filesystem::path& installed) {
  return IsPortable() ? GetModulePath() : WithSlash(installed);
}

}  // namespace

std::string GetModulePath() {
  // An address inside this library identifies its file, whichever program loaded it.
  return WithSlash(com::ModuleFileName(reinterpret_cast<const void*>(&GetModulePath)).parent_path());
}

std::string SettingsFolder() { return PortableOr(install::system_folders().config); }
std::filesystem::path UserSettingsFile() {
  if (IsPortable()) return {};
  return install::user_config_folder("ledgerhub") / "ledgerhub.conf";
}
std::string ReadOnlyDataFolder() { return PortableOr(install::system_folders().data); }
std::string WritableDataFolder() { return PortableOr(install::system_folders().state); }

}  // namespace lh::server
