#pragma once
// Small RAR 4 archives for the tests, written here because nothing in
// Debian main creates RAR files: stored (uncompressed) members, each header
// with its CRC, and an end-of-archive block. Enough for an attacker's package.

#include <string>
#include <utility>
#include <vector>

namespace lh::patchfetch::test {

// Members as (name, content); names with "/" make folders in the archive.
std::string stored_rar4(const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace lh::patchfetch::test
