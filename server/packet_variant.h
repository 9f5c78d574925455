#pragma once
// Data packets at the COM boundary: a VARIANT holding a byte array.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/com/variant.h"
#include "platform/packet/packet_buffer.h"
#include "platform/sql/query.h"

namespace lh::server {

com::Variant PacketVariant(const std::vector<std::uint8_t>& bytes);
// The buffer becomes the byte array's data, without a copy.
com::Variant PacketVariant(packet::PacketBuffer bytes);
// The packet bytes a VARIANT holds; throws naming `what` when it holds none.
std::span<const std::uint8_t> PacketBytes(const com::VARIANT& v, const std::string& what);

// Every row of an open query, from the first, as a packet with metadata;
// the query stays open. No query gives an empty VARIANT.
com::Variant QueryToPacket(sql::Query* query);

}  // namespace lh::server
