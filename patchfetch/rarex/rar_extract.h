#pragma once
// Extracting a RAR archive the way "e -y" does: every file of the archive
// flat into one folder, folders of the archive dropped, existing files
// replaced, a later entry with the same name winning. Delegates the format to
// unar (RAR 2.x/4, solid archives, GBK names) and bsdtar (RAR5, non-solid
// RAR4), each tried where the other cannot, and moves the files into place
// only when the whole archive came out.

#include <filesystem>
#include <string>

namespace lh::patchfetch {

struct ExtractResult {
  bool ok = false;
  std::string error;  // why nothing was extracted
  int files = 0;
};

ExtractResult extract_flat(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace lh::patchfetch
