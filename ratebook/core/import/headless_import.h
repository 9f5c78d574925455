#pragma once
// "ratebook --import FILE.bgq [--area AREA] --save OUT.mdb": the import and
// its save without a window, for offices that receive many bulletins. The
// mapping file and the system library are found under the program's folder
// as the window finds them; every message goes to `err`, one a line.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace lh::ratebook {

// True when the arguments (without the program name) ask for it.
bool is_headless_import(const std::vector<std::string>& args);

// Exit status: 0 when OUT was written whole, 1 when the import or the save
// failed, 2 for arguments it does not understand.
int run_headless_import(const std::filesystem::path& program_folder, const std::vector<std::string>& args,
                        std::ostream& err);

}  // namespace lh::ratebook
