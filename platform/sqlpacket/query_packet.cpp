/*
 * Wraps an open query in a QueryRecordSource and lets the provider write the packet, as a byte
 * vector or as the buffer itself; a closed query throws from the source's constructor.
 */
#include "platform/sqlpacket/query_packet.h"

#include "platform/packet/provider.h"
#include "platform/sqlpacket/query_record_source.h"

namespace lh::sqlpacket {

std::vector<std::uint8_t> query_to_packet(sql::Query& query, int count) {
  QueryRecordSource source(query);
  return packet::Provider().get_records(source, count);
}

packet::PacketBuffer query_to_packet_buffer(sql::Query& query, int count) {
  QueryRecordSource source(query);
  return packet::Provider().get_records_buffer(source, count);
}

}  // namespace lh::sqlpacket
