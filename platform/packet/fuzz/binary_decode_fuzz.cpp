// Binary packets from anywhere: decoding either succeeds or throws
// PacketError; a decoded packet encodes again and loads into a data set.
#include <cstddef>
#include <cstdint>

#include "platform/packet/binary_packet.h"
#include "platform/packet/client_data_set.h"
#include "platform/packet/packet_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lh::packet;
  try {
    const DataPacket p = decode_binary({data, size});
    const auto again = encode_binary(p);
    (void)decode_binary(again);
    ClientDataSet c;
    c.load(p);
    (void)c.delta();
  } catch (const PacketError&) {
  }
  return 0;
}
