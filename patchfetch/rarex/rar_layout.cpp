/*
 * Walks the chain of headers in a RAR 4 or RAR 5 image held in memory and collects the unpacked
 * size and checksum of its file members. read_rar_layout picks one of two walkers by the marker at
 * the start, and both read through Reader, whose byte, le and slice leave bounds to the caller. A
 * walker stops at the first fault and returns a layout that holds an error and no members.
 * file_crc32 stands apart: it streams a file from disk through the same CRC-32, so its result can
 * be compared with RarMember::crc.
 */
#include "patchfetch/rarex/rar_layout.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <fstream>

namespace lh::patchfetch {
namespace {

// The length is given because the marker ends in a zero byte, where a plain C string would stop.
// The two markers part at the seventh byte, so neither is a prefix of the other.
constexpr std::string_view kRar4Marker("Rar!\x1a\x07\x00", 7);
constexpr std::string_view kRar5Marker("Rar!\x1a\x07\x01\x00", 8);

std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size(); }
  // Subtracts instead of adding, so a huge count cannot wrap: with 10 bytes, has(8, SIZE_MAX)
  // compares against 2 and fails.
  bool has(std::size_t at, std::size_t count) const { return at <= bytes_.size() && count <= bytes_.size() - at; }
  unsigned byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }
  // Little-endian, built from the last byte down: 34 12 gives 0x12, then 0x1234. The result holds
  // at most four bytes.
  std::uint32_t le(std::size_t at, int count) const {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | byte(at + static_cast<std::size_t>(i));
    return value;
  }
  std::string_view slice(std::size_t at, std::size_t count) const { return bytes_.substr(at, count); }
  // A RAR 5 variable-length integer; false when it runs past `end`.
  bool vint(std::size_t& pos, std::size_t end, std::uint64_t& value) const {
    // Seven bits a byte, lowest first, the high bit meaning more follows: 96 01 is 22 + (1 << 7) =
    // 150. After ten bytes it gives up.
    value = 0;
    for (int shift = 0; shift < 64 && pos < end; shift += 7) {
      unsigned b = byte(pos++);
      value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }

 private:
  std::string_view bytes_;
};

RarLayout fail(const char* why) {
  RarLayout layout;
  layout.error = why;
  return layout;
}

RarLayout read_rar4(const Reader& r) {
  RarLayout layout;
  std::size_t at = kRar4Marker.size();
  while (at < r.size()) {
    if (!r.has(at, 7)) return fail("the archive is cut off");
    const unsigned type = r.byte(at + 2);
    const unsigned flags = r.le(at + 3, 2);
    const std::size_t header_size = r.le(at + 5, 2);
    // The minimum of 7 also guarantees progress: a size of 0 would leave `at` where it is and loop
    // forever.
    if (header_size < 7 || !r.has(at, header_size)) return fail("the archive is damaged or cut off");
    // The low half of the CRC-32 of the header after its checksum field; a
    // main header with an old-style comment inside covers its fixed fields only.
    const std::size_t covered = type == 0x73 && (flags & 0x0002) && header_size > 13 ? 13 : header_size;
    if ((crc32_of(r.slice(at + 2, covered - 2)) & 0xffff) != r.le(at, 2)) return fail("a header checksum fails");
    if (type == 0x7b) return layout;  // end of archive
    std::uint64_t data_size = 0;
    if (type == 0x73) {
      if (flags & 0x0080) return fail("the archive's headers are encrypted");
      layout.solid = (flags & 0x0008) != 0;
    }
    if (flags & 0x8000) {
      if (header_size < 11) return fail("the archive is damaged");
      data_size = r.le(at + 7, 4);
    }
    if (type == 0x74) {
      if (header_size < 32) return fail("a file header is too short");
      // Files over 4 GiB keep the high halves of their sizes further on.
      std::uint64_t unpacked = r.le(at + 11, 4);
      if ((flags & 0x100) && header_size >= 40) {
        data_size |= static_cast<std::uint64_t>(r.le(at + 32, 4)) << 32;
        unpacked |= static_cast<std::uint64_t>(r.le(at + 36, 4)) << 32;
      }
      const bool folder = (flags & 0xe0) == 0xe0;
      if (!folder) layout.files.push_back({unpacked, r.le(at + 16, 4)});
    }
    // The header is known to fit, so the subtraction cannot wrap, and the size is small enough for
    // the cast below.
    if (data_size > r.size() - at - header_size) return fail("the archive is cut off");
    at += header_size + static_cast<std::size_t>(data_size);
  }
  return layout;  // archives written without an end block
}

RarLayout read_rar5(const Reader& r) {
  RarLayout layout;
  layout.rar5 = true;
  std::size_t at = kRar5Marker.size();
  // Five bytes are the CRC and at least one size byte. Running out of blocks is an error here,
  // unlike in RAR 4.
  while (r.has(at, 5)) {
    std::size_t pos = at + 4;  // after the header CRC
    std::uint64_t header_size = 0, type = 0, flags = 0, extra = 0, data = 0;
    if (!r.vint(pos, r.size(), header_size)) return fail("the archive is cut off");
    const std::size_t header_start = pos;
    // The size counts from behind its own field: CRC at 8, size byte 0x0d at 12, so the header
    // spans 13 to 26.
    if (header_size > r.size() - header_start) return fail("the archive is cut off");
    const std::size_t header_end = header_start + static_cast<std::size_t>(header_size);
    // CRC-32 from the size field to the end of the header.
    if (crc32_of(r.slice(at + 4, header_end - (at + 4))) != r.le(at, 4)) return fail("a header checksum fails");
    if (!r.vint(pos, header_end, type) || !r.vint(pos, header_end, flags)) return fail("a header is damaged");
    // `extra` is not used, but it has to be read because the data size lies behind it.
    if ((flags & 1) && !r.vint(pos, header_end, extra)) return fail("a header is damaged");
    if ((flags & 2) && !r.vint(pos, header_end, data)) return fail("a header is damaged");
    if (type == 5) return layout;  // end of archive
    if (type == 1) {
      std::uint64_t archive_flags = 0;
      if (!r.vint(pos, header_end, archive_flags)) return fail("a header is damaged");
      layout.solid = (archive_flags & 4) != 0;
    }
    if (type == 4) return fail("the archive's headers are encrypted");
    if (type == 2) {
      std::uint64_t file_flags = 0, unpacked = 0, attributes = 0;
      if (!r.vint(pos, header_end, file_flags) || !r.vint(pos, header_end, unpacked) ||
          !r.vint(pos, header_end, attributes))
        return fail("a file header is damaged");
      // May step past header_end; the checksum branch tests for that, and without a checksum pos
      // is not read again.
      if (file_flags & 2) pos += 4;  // modification time
      std::optional<std::uint32_t> crc;
      if (file_flags & 4) {
        if (pos + 4 > header_end) return fail("a file header is damaged");
        crc = r.le(pos, 4);
      }
      if (!(file_flags & 1)) layout.files.push_back({unpacked, crc});  // 1: a folder
    }
    if (data > r.size() - header_end) return fail("the archive is cut off");
    at = header_end + static_cast<std::size_t>(data);
  }
  return fail("the archive has no end");
}

}  // namespace

RarLayout read_rar_layout(std::string_view bytes) {
  Reader reader(bytes);
  if (bytes.substr(0, kRar5Marker.size()) == kRar5Marker) return read_rar5(reader);
  if (bytes.substr(0, kRar4Marker.size()) == kRar4Marker) return read_rar4(reader);
  return fail("not a RAR archive");
}

std::optional<std::uint32_t> file_crc32(const std::string& path, std::uint64_t& size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  uLong crc = ::crc32(0, nullptr, 0);
  size = 0;
  std::array<char, 1 << 16> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    const auto got = static_cast<std::size_t>(in.gcount());
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
    size += got;
  }
  // A short last read sets failbit as well as eofbit, so testing for fail would reject files that
  // were read to their end.
  if (in.bad()) return std::nullopt;
  return static_cast<std::uint32_t>(crc);
}

}  // namespace lh::patchfetch
