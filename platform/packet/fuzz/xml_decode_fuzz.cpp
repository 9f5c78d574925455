// XML packets from anywhere: reading either succeeds or throws
// PacketError. A packet read is written again in both XML encodings and in
// the binary form, which must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/packet/binary_packet.h"
#include "platform/packet/client_data_set.h"
#include "platform/packet/packet_error.h"
#include "platform/packet/xml_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lh::packet;
  DataPacket p;
  std::vector<std::uint8_t> binary;
  try {
    p = decode_xml({data, size});
    binary = encode_binary(p);
  } catch (const PacketError&) {
    return 0;
  }
  try {
    (void)decode_binary(binary);
  } catch (const PacketError&) {
    std::abort();  // our own output must read back
  }
  try {
    (void)encode_xml(p, XmlEncoding::ansi);
    (void)encode_xml(p, XmlEncoding::utf8);
    ClientDataSet c;
    c.load(p);
    (void)c.data();
  } catch (const PacketError&) {
  }
  return 0;
}
