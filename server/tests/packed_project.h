#pragma once
// Project files in their packed form, as the Windows suite stores them, for
// the tests of the calls that unpack or refuse them.
#include <filesystem>
#include <fstream>
#include <string>

#include "server/helpers/tests/packed_layout.h"

namespace lh::server::testing {

inline std::string ReadAll(const std::filesystem::path& p) { return lh::testing::ReadFile(p); }

// Replaces a database file by its packed form.
inline void Pack(const std::filesystem::path& file) {
  std::string packed = lh::testing::PackedFile(lh::testing::SizedStream(ReadAll(file)));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << packed;
}

}  // namespace lh::server::testing
