#pragma once
// The upgrade manifest: an XML document whose root (name not examined) has
// the notes in "WJRemark" and a "FILES" element with one child element per
// deliverable ("MC" path, "VALUE" MD5 digest, optional "RarFile" package).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lh::patchfetch {

inline constexpr const char* kManifestName = "KelCostProjUpgradeYgz.xml";
inline constexpr const char* kTempManifestName = "KelCostProjUpgrade.xm0";
inline constexpr const char* kSignatureName = "KelCostProjUpgradeYgz.xml.sig";

struct ManifestEntry {
  std::string mc;        // UTF-8, "\" separators
  std::string value;
  std::string rar_file;  // empty when the file itself is downloaded
};

// An entry the manifest names but that is never fetched, and why (UTF-8).
struct RefusedEntry {
  std::string mc;
  std::string reason;
};

// The document is not XML, has no root element or no "FILES" element.
class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Manifest {
  std::string remark;                  // "WJRemark", line breaks kept
  std::optional<std::uint64_t> release;  // "Release" of the root, when it has one
  std::vector<ManifestEntry> entries;  // usable entries in document order
  std::vector<RefusedEntry> refused;   // hostile paths, bad digests, duplicates

  // The first usable entry with this "MC" (exact, case-sensitive).
  const ManifestEntry* find(std::string_view mc) const;
};

// Reads a manifest from its bytes (UTF-8, or code page 936 when it declares
// a GB encoding or is not valid UTF-8). Entries with an empty "MC" are left
// out (and noted in `refused`, with no MC); entries with a hostile path, a "VALUE" that is not 32 hexadecimal
// digits, or an "MC" named twice go to `refused`. Throws ManifestError (also
// for a "Release" that is not a decimal number); a
// local manifest (files_required false) may lack "FILES" and then lists nothing.
Manifest parse_manifest(std::string_view bytes, bool files_required = true);

// Reads a file; throws ManifestError when it cannot be read or parsed.
Manifest load_manifest_file(const std::filesystem::path& file, bool files_required = true);

// The local manifest to keep after a run: the server manifest's bytes, except
// that each entry whose "MC" is in `not_installed` takes the attributes of the
// old local entry of the same "MC", or is left out when there was none. An
// empty `not_installed` returns the server bytes unchanged.
std::string merge_for_local(std::string_view server_bytes, const Manifest* old_local,
                            const std::set<std::string>& not_installed);

// A manifest document for the publishing tool, UTF-8 with "\" separators;
// the release, when given, as the root's "Release".
std::string write_manifest(const std::string& remark, const std::vector<ManifestEntry>& entries,
                           std::optional<std::uint64_t> release = std::nullopt);

// Whether text is 32 hexadecimal digits (either case).
bool is_md5_hex(std::string_view text);

}  // namespace lh::patchfetch
