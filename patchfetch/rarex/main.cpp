// patchfetch-rarex e -y ARCHIVE DIR
// Exit status 0 when every file of the archive is in DIR, 1 when the archive
// could not be extracted whole (nothing is then written), 2 for a bad command
// line.
#include <cstdio>
#include <iostream>
#include <string_view>

#include "patchfetch/rarex/rar_extract.h"
#include "platform/install/program_info.h"

namespace {

constexpr const char* kHelp =
    "usage: patchfetch-rarex e -y ARCHIVE DIR\n"
    "Extracts every file of the RAR archive ARCHIVE into DIR, without its folders, for the\n"
    "online upgrader (patchfetch). Files are written beside their destination and renamed\n"
    "into place only when the whole archive unpacked; nothing is written otherwise.\n"
    "The archive is read by /usr/bin/unar and /usr/bin/lsar (Debian package unar).\n"
    "\n"
    "Options:\n"
    "  --help     this text\n"
    "  --version  the suite's version\n"
    "\n"
    "Exit status: 0 when every file is in DIR, 1 when the archive could not be extracted\n"
    "whole, 2 for a bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
  if (auto answered = lh::install::answer_help_or_version(argc, argv, "patchfetch-rarex", kHelp, std::cout))
    return *answered;
  if (argc != 5 || std::string_view(argv[1]) != "e" || std::string_view(argv[2]) != "-y") {
    std::fprintf(stderr, "usage: %s e -y ARCHIVE DIR\n", argv[0]);
    return 2;
  }
  auto result = lh::patchfetch::extract_flat(argv[3], argv[4]);
  if (!result.ok) {
    std::fprintf(stderr, "%s: %s\n", argv[3], result.error.c_str());
    return 1;
  }
  return 0;
}
