#pragma once
// The one exception type of the packet layer: bad packets, bad files, bad
// filter texts, wrong value kinds. The message says what and where.

#include <stdexcept>
#include <string>

namespace lh::packet {

class PacketError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

}  // namespace lh::packet
