// XML packets from anywhere: reading either succeeds or throws
// PacketError; a packet read is written again in both encodings.
#include <cstddef>
#include <cstdint>

#include "platform/packet/binary_packet.h"
#include "platform/packet/client_data_set.h"
#include "platform/packet/packet_error.h"
#include "platform/packet/xml_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lh::packet;
  try {
    const DataPacket p = decode_xml({data, size});
    (void)encode_xml(p, XmlEncoding::ansi);
    (void)encode_xml(p, XmlEncoding::utf8);
    (void)encode_binary(p);
    ClientDataSet c;
    c.load(p);
    (void)c.data();
  } catch (const PacketError&) {
  }
  return 0;
}
