/*
 * Starts the price file editor, or runs one bulletin import without a window. Control takes the
 * first of three routes that fits: an answer to a help or version request on standard output, the
 * headless import with its messages on standard error, or the window. The value a route returns
 * becomes the exit status, and the routes after it are not reached.
 */
#include <iostream>
#include <string>
#include <vector>

#include "platform/install/install_layout.h"
#include "platform/install/program_info.h"
#include "ratebook/core/import/headless_import.h"
#include "ratebook/ui/app.h"

namespace {

// Nothing ties this text to the code that reads the options, so a changed option, path or exit
// status has to be changed here by hand too.
constexpr const char* kHelp =
    "usage: ratebook [FILE.mdb]\n"
    "       ratebook --import FILE.bgq [--area AREA] --save OUT.mdb\n"
    "Edits information price files (Access Jet 4.0 .mdb files with the table 信息表); FILE is\n"
    "opened at start. With --import, turns another vendor's price bulletin (.bgq) into a\n"
    "price file without a window; messages go to standard error.\n"
    "\n"
    "Options:\n"
    "  --import FILE.bgq  the bulletin to import\n"
    "  --area AREA        the area column of a MonthPrice table without a price column\n"
    "  --save OUT.mdb     the price file written (beside itself, then renamed into place)\n"
    "  --help             this text\n"
    "  --version          the suite's version\n"
    "\n"
    "Environment:\n"
    "  XDG_DATA_HOME    the user's price-file library is $XDG_DATA_HOME/ratebook/信息价文件库\n"
    "                   (default ~/.local/share/ratebook/信息价文件库), made at start\n"
    "  XDG_CONFIG_HOME  the window's size and column widths are kept in\n"
    "                   $XDG_CONFIG_HOME/ratebook/ratebook.conf (default ~/.config/ratebook)\n"
    "  QT_QPA_PLATFORM  Qt's display platform (offscreen: no display)\n"
    "\n"
    "Files:\n"
    "  /usr/share/ledgerhub/系统库.mdb       the system library of materials\n"
    "  /usr/share/ledgerhub/TarvoToKelBm.txt  the code mapping of the import\n"
    "  A portable copy (a folder holding 信息价/ or TarvoToKelBm.txt beside the program)\n"
    "  keeps all of these in its own folder, the library in 信息价/信息价文件库.\n"
    "\n"
    "Exit status of --import: 0 when OUT.mdb was written whole, 1 when the import or the save\n"
    "failed, 2 for arguments it does not understand.\n";

}  // namespace

int main(int argc, char** argv) {
  // A value is the exit status of an answered request; an empty result lets the start go on.
  if (auto answered = lh::install::answer_help_or_version(argc, argv, "ratebook", kHelp, std::cout)) return *answered;
  // "--import": the import and its save without a window.
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The arguments are passed without the program's name, so args[0] is the first one typed.
  if (lh::ratebook::is_headless_import(args)) {
    return lh::ratebook::run_headless_import(lh::install::running_program_folder(), args, std::cerr);
  }
  return lh::ratebook::ui::runRatebook(argc, argv);
}
