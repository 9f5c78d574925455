#pragma once
// Packets as bytes and files in any of their forms.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/packet/data_packet.h"

namespace lh::packet {

enum class PacketFormat { binary, xml, xml_utf8 };

// Binary or XML, told apart by the first bytes.
DataPacket decode_packet(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_packet(const DataPacket& packet, PacketFormat format);

DataPacket load_packet_file(const std::filesystem::path& file);
// Written to a temporary file beside the target and renamed over it, so a
// failure leaves the old file as it was.
void save_packet_file(const std::filesystem::path& file, const DataPacket& packet,
                      PacketFormat format);

}  // namespace lh::packet
