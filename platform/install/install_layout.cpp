/*
 * Works out from the file system and the environment where a program's files belong. is_portable
 * first compares the program's folder with the packages' folders through same_folder and only then
 * looks at what lies beside the program. Both user folders come from xdg_folder, and
 * group_membership_hint reads permission bits to explain a refusal.
 */
#include "platform/install/install_layout.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/install/system_folders.h"

namespace lh::install {
namespace fs = std::filesystem;
namespace {

// equivalent follows links but fails when neither path exists; then the cleaned-up texts decide,
// so "/a/x/../b" equals "/a/b".
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

fs::path xdg_folder(const char* variable, const char* home_relative, std::string_view app) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return fs::path(value) / app;
  const char* home = std::getenv("HOME");
  // Without HOME the user id keeps users apart: id 1000 gives "ledgerhub-1000" in the temp folder.
  fs::path base = home && *home ? fs::path(home) : fs::temp_directory_path() / ("ledgerhub-" + std::to_string(getuid()));
  return base / home_relative / app;
}

}  // namespace

const SystemFolders& system_folders() {
  static const SystemFolders folders{
      {built_in::kBinFolder, built_in::kPrivateLibFolder, built_in::kSuiteProgramFolder},
      built_in::kDataFolder,
      built_in::kConfigFolder,
      built_in::kStateFolder};
  return folders;
}

bool is_portable(const fs::path& program_folder, std::initializer_list<std::string_view> expected,
                 const SystemFolders& system) {
  bool installed_folder = false;
  for (const auto& folder : system.program_folders) installed_folder = installed_folder || same_folder(program_folder, folder);
  if (!installed_folder) return true;
  std::error_code ec;
  for (std::string_view name : expected)
    if (fs::exists(program_folder / name, ec)) return true;
  // The marker counts only if the user may write here; an expected file, checked above, counts
  // even in a read-only folder.
  return fs::exists(program_folder / kPortableMarker, ec) && ::access(program_folder.c_str(), W_OK) == 0;
}

fs::path user_config_folder(std::string_view app) { return xdg_folder("XDG_CONFIG_HOME", ".config", app); }

fs::path user_data_folder(std::string_view app) { return xdg_folder("XDG_DATA_HOME", ".local/share", app); }

fs::path running_program_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path(ec) : exe.parent_path();
}

std::string group_membership_hint(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  // A folder also needs the group's execute bit, without which it cannot be entered. File mode
  // 0660 passes; 0640 lacks group write.
  const mode_t group_use = S_ISDIR(st.st_mode) ? (S_IRGRP | S_IWGRP | S_IXGRP) : (S_IRGRP | S_IWGRP);
  if ((st.st_mode & group_use) != group_use || (st.st_mode & (S_IROTH | S_IWOTH))) return "";
  const group* g = ::getgrgid(st.st_gid);
  // A group id without a name is shown as its number.
  const std::string name = g ? g->gr_name : std::to_string(st.st_gid);
  return "; it belongs to group " + name + ": add this user to group " + name;
}

}  // namespace lh::install
