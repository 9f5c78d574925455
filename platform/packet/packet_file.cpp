/*
 * Chooses between the binary and XML codecs for bytes in memory, and loads and saves whole packet
 * files on top of that. Saving encodes, writes a temporary file, flushes, sets the mode, closes
 * and renames, in that order, so the target name changes only once the complete content is in
 * place.
 */
#include "platform/packet/packet_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/packet/binary_packet.h"
#include "platform/packet/packet_error.h"
#include "platform/packet/xml_packet.h"

namespace lh::packet {

DataPacket decode_packet(std::span<const std::uint8_t> bytes) {
  if (looks_binary(bytes)) return decode_binary(bytes);
  std::size_t i = 0;
  // Skips a UTF-8 byte order mark only to find the first real character; decode_xml still receives
  // the bytes from the start.
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
  if (i < bytes.size() && bytes[i] == '<') return decode_xml(bytes);
  throw PacketError("not a data packet: neither the binary nor the XML form (" +
                    std::to_string(bytes.size()) + " bytes)");
}

std::vector<std::uint8_t> encode_packet(const DataPacket& packet, PacketFormat format) {
  if (format == PacketFormat::binary) return encode_binary(packet);
  const std::string xml =
      encode_xml(packet, format == PacketFormat::xml_utf8 ? XmlEncoding::utf8 : XmlEncoding::ansi);
  return std::vector<std::uint8_t>(xml.begin(), xml.end());
}

DataPacket load_packet_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw PacketError("cannot open packet file " + file.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw PacketError("cannot read packet file " + file.string());
  try {
    return decode_packet(bytes);
  } catch (const PacketError& e) {
    // The decoder knows nothing of the file, so its message is raised again with the path in
    // front.
    throw PacketError(file.string() + ": " + e.what());
  }
}

void save_packet_file(const std::filesystem::path& file, const DataPacket& packet,
                      PacketFormat format) {
  // Encode first: a packet that cannot be written leaves no file behind.
  const std::vector<std::uint8_t> bytes = encode_packet(packet, format);
  // The temporary file shares the target's directory because rename cannot cross file systems; a
  // bare file name uses the current one.
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  std::string name = ".";
  name += file.filename().string();
  name += ".XXXXXX";
  std::string tmpl = (dir / name).string();
  // mkstemp replaces the X characters in place, so tmpl holds the real name afterwards.
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) throw PacketError("cannot create a file beside " + file.string() + ": " + std::strerror(errno));
  auto fail = [&](const char* what) {
    // Saved first, as close and unlink may overwrite errno.
    const int err = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    throw PacketError(std::string(what) + " " + file.string() + ": " + std::strerror(err));
  };
  std::size_t done = 0;
  // write may take only part: if 4 of 10 bytes go out, the next call sends 6 from offset 4. An
  // interrupted call is repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("cannot flush");
  // A replaced file keeps its permissions; a new one gets the usual 0644.
  struct stat old {};
  ::fchmod(fd, ::stat(file.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
  // fail is not used from here on, since it would close the descriptor a second time.
  if (::close(fd) != 0) {
    ::unlink(tmpl.c_str());
    throw PacketError("cannot close " + file.string() + ": " + std::strerror(errno));
  }
  if (std::rename(tmpl.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    throw PacketError("cannot replace " + file.string() + ": " + std::strerror(err));
  }
}

}  // namespace lh::packet
