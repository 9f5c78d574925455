#pragma once
// The block structure of a RAR archive (RAR 4 and RAR 5), read without
// unpacking: every header's checksum is verified, the chain must run to its
// end, and each file member's size and data checksum are collected so that
// what the tools unpack can be checked against the archive itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lh::patchfetch {

struct RarMember {
  std::uint64_t size = 0;            // unpacked size
  std::optional<std::uint32_t> crc;  // CRC-32 of the unpacked data, when the archive records it
};

struct RarLayout {
  std::string error;               // empty when the archive is whole and its headers are sound
  bool rar5 = false;               // the RAR 5 format, else RAR 4
  bool solid = false;
  std::vector<RarMember> files;    // file members (not folders), in archive order
};

RarLayout read_rar_layout(std::string_view bytes);

// CRC-32 (the archive's own checksum) of a file's content; nullopt when it
// cannot be read.
std::optional<std::uint32_t> file_crc32(const std::string& path, std::uint64_t& size);

}  // namespace lh::patchfetch
