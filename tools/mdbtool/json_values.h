#pragma once
// JSON faces of Jet values for mdbtool: numbers stay numbers, Currency and
// Numeric are decimal strings (exact), dates ISO strings, Replication IDs
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", binary data "0x" followed by hex
// digits.

#include <nlohmann/json.hpp>

#include "platform/jet/table_def.h"
#include "platform/jet/value.h"

namespace lh::mdbtool {

nlohmann::json to_json(const jet::Value& value);
// Reads a JSON value meant for `column`; throws jet::JetError on a value
// the column cannot take.
jet::Value from_json(const jet::Column& column, const nlohmann::json& value);

}  // namespace lh::mdbtool
