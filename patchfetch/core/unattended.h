#pragma once
// `patchfetch --unattended [--wait-timeout SECONDS]`: the check, the download
// and the install with no window and no message box, for administrators and
// scripts. Log lines and messages go to standard output, one a line.
//
// The program's main calls it before it creates any Qt object:
//   if (lh::patchfetch::is_unattended(argc, argv))
//     return lh::patchfetch::run_unattended(argc, argv, desktop_environment);
//
// Exit status: 0 the installation is up to date or was upgraded; 1 the
// upgrade failed or was incomplete (offline and unreachable servers included);
// 2 a bad setting, a bad command line or a bad (or badly signed) manifest.

#include "patchfetch/core/engine.h"

namespace lh::patchfetch {

bool is_unattended(int argc, char** argv);

// The program folder is the folder of the running program file.
int run_unattended(int argc, char** argv, const Environment& environment);

// The same with the program folder given (tests).
int run_unattended(int argc, char** argv, const Environment& environment,
                   const std::filesystem::path& program_dir);

}  // namespace lh::patchfetch
