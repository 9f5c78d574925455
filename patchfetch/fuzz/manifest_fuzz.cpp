// Server manifests and settings files are outside input: whatever they hold,
// reading them must not crash, and no accepted path may leave the program
// folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "patchfetch/core/ini_editor.h"
#include "patchfetch/core/manifest.h"
#include "patchfetch/core/relative_path.h"

namespace {

void check_inside(const std::string& manifest_path) {
  const std::filesystem::path local = lh::patchfetch::to_local(manifest_path);
  if (local.is_absolute() || local.has_root_name()) std::abort();
  for (const auto& part : local)
    if (part == ".." || part == "." || part.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const lh::patchfetch::Manifest manifest = lh::patchfetch::parse_manifest(bytes);
    for (const auto& entry : manifest.entries) {
      check_inside(entry.mc);
      if (!entry.rar_file.empty()) check_inside(entry.rar_file);
      if (!lh::patchfetch::is_md5_hex(entry.value)) std::abort();
    }
    lh::patchfetch::merge_for_local(bytes, &manifest, {manifest.entries.empty() ? "" : manifest.entries[0].mc});
  } catch (const lh::patchfetch::ManifestError&) {
  }
  // Writing the value it already holds changes nothing.
  const std::string edited = lh::patchfetch::set_ini_value(bytes, "APP", "IgnoreUpdate", "0");
  if (lh::patchfetch::set_ini_value(edited, "APP", "IgnoreUpdate", "0") != edited) std::abort();
  return 0;
}
