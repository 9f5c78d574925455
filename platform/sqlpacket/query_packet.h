#pragma once
// Writes the rows of an open query into a data packet with metadata.
#include <cstdint>
#include <vector>

#include "platform/packet/packet_buffer.h"
#include "platform/sql/query.h"

namespace lh::sqlpacket {

// Every row from the current one to the end (count -1), or at most `count`;
// the query stays open.
std::vector<std::uint8_t> query_to_packet(sql::Query& query, int count = -1);
// The same in the buffer the rows were written to, without a copy.
packet::PacketBuffer query_to_packet_buffer(sql::Query& query, int count = -1);

}  // namespace lh::sqlpacket
