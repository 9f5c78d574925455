#include "server/packet_variant.h"

#include <stdexcept>

#include "platform/sqlpacket/query_packet.h"

namespace lh::server {

com::Variant PacketVariant(const std::vector<std::uint8_t>& bytes) {
  return com::ByteArrayVariant(bytes.data(), bytes.size());
}

std::span<const std::uint8_t> PacketBytes(const com::VARIANT& v, const std::string& what) {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  if (!com::ByteArrayView(v, &data, &size)) throw std::runtime_error(what + " is not a data packet");
  return {data, size};
}

com::Variant QueryToPacket(sql::Query* query) {
  if (!query) return {};
  return PacketVariant(sqlpacket::query_to_packet(*query));
}

}  // namespace lh::server
