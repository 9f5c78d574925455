/*
 * Converts between data packets and COM byte-array variants. A query travels through QueryToPacket
 * into the move-style overload, while PacketBytes reads a received variant.
 */
#include "server/packet_variant.h"

#include <new>
#include <stdexcept>

#include "platform/sqlpacket/query_packet.h"

namespace lh::server {

com::Variant PacketVariant(const std::vector<std::uint8_t>& bytes) {
  return com::ByteArrayVariant(bytes.data(), bytes.size());
}

com::Variant PacketVariant(packet::PacketBuffer bytes) {
  // The array's element count has 32 bits; a larger size would be cut off by the cast below.
  if (bytes.size() > 0xFFFFFFFFu) throw std::runtime_error("a data packet of more than 4 GiB");
  // An empty array, then the buffer as its data: SafeArrayDestroy frees the
  // data with free(), as the buffer's owner would.
  com::SAFEARRAY* psa = com::SafeArrayCreateVector(com::VT_UI1, 0, 0);
  if (!psa) throw std::bad_alloc();
  psa->rgsabound[0].cElements = static_cast<std::uint32_t>(bytes.size());
  // Released only once the array exists, so a failed creation leaves the buffer with its owner.
  psa->pvData = bytes.release();
  return com::Variant::Array(psa);
}

// The span owns nothing: use it only while v keeps its array.
std::span<const std::uint8_t> PacketBytes(const com::VARIANT& v, const std::string& what) {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  if (!com::ByteArrayView(v, &data, &size)) throw std::runtime_error(what + " is not a data packet");
  return {data, size};
}

com::Variant QueryToPacket(sql::Query* query) {
  if (!query) return {};
  return PacketVariant(sqlpacket::query_to_packet_buffer(*query));
}

}  // namespace lh::server
