#include "patchfetch/tests/rar_writer.h"

#include <zlib.h>

#include <cstdint>

namespace lh::patchfetch::test {
namespace {

void put16(std::string& out, unsigned value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A block: its header CRC (the low half of the CRC-32 of the rest of the
// header) in front of type, flags, size and the type's own fields.
std::string block(unsigned type, unsigned flags, const std::string& fields) {
  std::string header;
  header.push_back(static_cast<char>(type));
  put16(header, flags);
  put16(header, static_cast<unsigned>(header.size() + 2 + fields.size() + 2));
  header += fields;
  std::string out;
  put16(out, crc_of(header) & 0xffff);
  return out + header;
}

}  // namespace

std::string stored_rar4(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out("Rar!\x1a\x07\x00", 7);
  out += block(0x73, 0, std::string(6, '\0'));  // main header: reserved fields
  for (const auto& [name, content] : members) {
    std::string fields;
    put32(fields, static_cast<std::uint32_t>(content.size()));  // packed size
    put32(fields, static_cast<std::uint32_t>(content.size()));  // unpacked size
    fields.push_back(3);                                        // written on Unix
    put32(fields, crc_of(content));
    put32(fields, 0x5a210000);                                  // a DOS date and time
    fields.push_back(20);                                       // version needed: 2.0
    fields.push_back(0x30);                                     // method: stored
    put16(fields, static_cast<unsigned>(name.size()));
    put32(fields, 0100644);                                     // Unix mode
    fields += name;
    out += block(0x74, 0x8000, fields) + content;               // 0x8000: data follows
  }
  return out + block(0x7b, 0x4000, "");
}

}  // namespace lh::patchfetch::test
