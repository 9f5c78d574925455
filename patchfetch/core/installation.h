#pragma once
// What the upgrader works on. A portable installation upgrades the
// program's own folder and keeps patchfetch.ini there. Installed from
// packages, the programs belong to the package manager: the upgrader then
// upgrades the suite's writable data folder ([APP] DataFolder of
// /etc/ledgerhub/patchfetch.ini, by default /var/lib/ledgerhub) and never a
// file beside itself.
#include <filesystem>

#include "patchfetch/core/engine.h"

namespace lh::patchfetch {

// True when `program_folder` (the running program's, by default) is where
// the packages put the upgrader and holds no settings or manifest of its own.
bool installed_from_packages(const std::filesystem::path& program_folder);
bool installed_from_packages();

// The folder that holds patchfetch.ini for a run that upgrades `program_dir`.
std::filesystem::path settings_folder(const std::filesystem::path& program_dir);

// The folder upgraded and the extractor, for the program in `program_folder`.
EngineConfig installation_config(const std::filesystem::path& program_folder);

}  // namespace lh::patchfetch
