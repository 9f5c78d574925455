#pragma once
// Where an installation keeps its files.
//
// A portable installation is one folder, as on Windows: the program finds
// its settings, read-only data and writable data beside itself. An
// installation from packages splits them as Linux does: read-only data in
// /usr/share/ledgerhub, writable shared data in /var/lib/ledgerhub, settings
// in /etc/ledgerhub, each user's own files under the XDG folders.
//
// A program folder is portable unless it is one the packages put programs
// in and it neither holds one of the program's expected files nor a
// "ledgerhub-portable" marker it may write beside. So the build tree, the
// demo folder and any copied folder stay portable without a marker.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace lh::install {

inline constexpr std::string_view kPortableMarker = "ledgerhub-portable";

struct SystemFolders {
  std::vector<std::filesystem::path> program_folders;  // where the packages put programs and libraries
  std::filesystem::path data;                          // read-only data, e.g. /usr/share/ledgerhub
  std::filesystem::path config;                        // settings, e.g. /etc/ledgerhub
  std::filesystem::path state;                         // writable shared data, e.g. /var/lib/ledgerhub
};

// The folders of this build's installation prefix.
const SystemFolders& system_folders();

bool is_portable(const std::filesystem::path& program_folder, std::initializer_list<std::string_view> expected,
                 const SystemFolders& system = system_folders());

// $XDG_CONFIG_HOME/APP (else ~/.config/APP) and $XDG_DATA_HOME/APP (else
// ~/.local/share/APP); a relative XDG value is ignored, as the XDG rules say.
std::filesystem::path user_config_folder(std::string_view app);
std::filesystem::path user_data_folder(std::string_view app);

// The folder of the running program file.
std::filesystem::path running_program_folder();

// For a file or folder that its group may use and others may not (the
// packages' shared data and lock folders): "; it belongs to group G: add
// this user to group G", the end of a refusal's message. Else empty.
std::string group_membership_hint(const std::filesystem::path& path);

}  // namespace lh::install
