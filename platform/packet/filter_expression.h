#pragma once
// Filter expressions in the platform's filter syntax:
//   comparison  := operand ("=" | "<>" | "<" | ">" | "<=" | ">=") operand
//                | operand "is" ["not"] "null"
//   operand     := field name | [field name] | number | 'text' | ( expression )
//   expression  := or/and/not over comparisons, with parentheses
// e.g. "DBVER>5", "(类型=1) or (类型=3)", "not (NAME='x' and ID<=3)".
// Keywords and field names are matched without case. The text is in the
// packet's own 8-bit encoding (GBK), like its field names and values.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/packet/data_packet.h"

namespace lh::packet {

class FilterExpression {
public:
  // Throws PacketError for a syntax error or an unknown field.
  FilterExpression(std::string_view text, const std::vector<FieldDef>& fields);
  ~FilterExpression();
  FilterExpression(FilterExpression&&) noexcept;
  FilterExpression& operator=(FilterExpression&&) noexcept;

  // A comparison with NULL is false (so is "not" of it, like SQL's unknown).
  bool matches(const std::vector<Value>& values) const;

  struct Node;

private:
  std::unique_ptr<Node> root_;
};

// Orders values the way a sort on the field does: null first, numbers by
// value, text and bytes byte-wise. Returns <0, 0, >0.
int compare_values(const Value& a, const Value& b);

}  // namespace lh::packet
