#pragma once
// Data packets as lhcall prints them, and JSON values as packet field values.
#include <nlohmann/json.hpp>
#include <span>

#include "platform/packet/data_packet.h"

namespace lh::lhcall {

// {"vt":"PACKET","fields":[...],"rows":[[...]]}; a delta adds "states", an
// error packet adds "errors" (each row's message). Texts are UTF-8.
nlohmann::json PacketToJson(const packet::DataPacket& packet);

// A JSON value as the field value it stands for (texts become code page 936).
packet::Value JsonToValue(const packet::FieldDef& field, const nlohmann::json& value);

}  // namespace lh::lhcall
