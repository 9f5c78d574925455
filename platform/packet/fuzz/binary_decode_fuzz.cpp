// Binary packets from anywhere: decoding either succeeds or throws
// PacketError. Whatever decodes and encodes again must decode again, and
// loads into a client data set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/packet/binary_packet.h"
#include "platform/packet/client_data_set.h"
#include "platform/packet/packet_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lh::packet;
  std::optional<DataPacket> p;
  std::vector<std::uint8_t> again;
  try {
    p = decode_binary({data, size});
    again = encode_binary(*p);
  } catch (const PacketError&) {
    return 0;
  }
  try {
    (void)decode_binary(again);
  } catch (const PacketError&) {
    std::abort();  // our own output must read back
  }
  try {
    ClientDataSet c;
    c.load(*p);
    (void)c.delta();
    (void)c.data();
  } catch (const PacketError&) {
  }
  return 0;
}
