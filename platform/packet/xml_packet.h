#pragma once
// The XML file form of a data packet (DATAPACKET Version="2.0").
//
// Reading is tolerant: the ANSI form without an encoding declaration keeps
// its 8-bit strings as they are (code page 936 bytes); the UTF-8 form (with
// encoding="UTF-8" or a BOM) has its strings converted to code page 936, so
// a packet's text is GBK whichever form it came from. Wide strings come from
// numeric character references.
//
// Writing follows the platform's rules: compact, no newlines, known
// parameters as attributes, others as PARAM elements, NULL as an absent
// attribute, binary values in base64, memo values as escaped text.
// Metadata attribute names are read in any letter case.
//
// An absent attribute means "not changed" in a delta's modified row and
// NULL everywhere else, so a packet with the other of the two there (a
// field set to NULL in a delta), two fields that would share one attribute
// name, or a text with a control character XML cannot hold is refused with
// PacketError: the binary form carries all of them.

#include <cstdint>
#include <span>
#include <string>

#include "platform/packet/data_packet.h"

namespace lh::packet {

enum class XmlEncoding { ansi, utf8 };

// Throws PacketError for input that is not a data packet.
DataPacket decode_xml(std::span<const std::uint8_t> bytes);
// Throws PacketError for what the XML form cannot carry (see above).
std::string encode_xml(const DataPacket& packet, XmlEncoding encoding = XmlEncoding::ansi);

}  // namespace lh::packet
