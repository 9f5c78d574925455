/*
 * Decides which folder a run upgrades, where its settings lie and which extractor it uses, all
 * turning on whether the program was installed from packages.
 */
#include "patchfetch/core/installation.h"

#include "patchfetch/core/manifest.h"
#include "patchfetch/core/settings.h"
#include "platform/ini/ini_file.h"
#include "platform/install/install_layout.h"

namespace lh::patchfetch {

namespace fs = std::filesystem;

bool installed_from_packages(const fs::path& program_folder) {
  return !install::is_portable(program_folder, {kSettingsFileName, kManifestName});
}

bool installed_from_packages() { return installed_from_packages(install::running_program_folder()); }

fs::path settings_folder(const fs::path& program_dir) {
  // The running program decides, since program_dir may be the data folder that installation_config
  // chose.
  return installed_from_packages() ? install::system_folders().config : program_dir;
}

EngineConfig installation_config(const fs::path& program_folder) {
  EngineConfig config;
  config.program_dir = program_folder;
  if (!installed_from_packages(program_folder)) return config;
  const auto& system = install::system_folders();
  const auto ini = ini::IniFile::Load(system.config / kSettingsFileName);
  const std::string data_folder = ini.Get("APP", "DataFolder").value_or("");
  config.program_dir = data_folder.empty() ? system.state : fs::path(data_folder);
  // Named explicitly because program_dir no longer points at the folder the programs are in.
  config.extractor = program_folder / kExtractorName;
  return config;
}

}  // namespace lh::patchfetch
