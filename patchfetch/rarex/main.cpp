// patchfetch-rarex e -y ARCHIVE DIR
// Exit status 0 when every file of the archive is in DIR, 1 when the archive
// could not be extracted whole (nothing is then written), 2 for a bad command
// line.
#include <cstdio>
#include <string_view>

#include "patchfetch/rarex/rar_extract.h"

int main(int argc, char** argv) {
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
