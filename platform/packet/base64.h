#pragma once
// Standard base64 (with '=' padding, no line breaks) for binary values of
// XML packets. Internal to lh_packet.

#include <string>
#include <string_view>

namespace lh::packet {

std::string base64_encode(std::string_view bytes);
// Skips whitespace; throws PacketError naming `what` on other bad input.
std::string base64_decode(std::string_view text, const std::string& what);

}  // namespace lh::packet
