// Filter texts from anywhere: parsing either succeeds or throws
// PacketError; a parsed filter evaluates on a few rows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/packet/filter_expression.h"
#include "platform/packet/packet_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lh::packet;
  // Static, so the fields are built once and not per input. Their differing types lead comparisons
  // into different branches, and the name of high bytes reaches the two-byte path of the
  // tokenizer.
  static const std::vector<FieldDef> fields = {
      FieldDef::make("ID", FieldType::ftInteger), FieldDef::make("NAME", FieldType::ftString, 20),
      FieldDef::make("\xC0\xE0\xD0\xCD", FieldType::ftSmallint), FieldDef::make("DAY", FieldType::ftDate),
      FieldDef::make("OK", FieldType::ftBoolean), FieldDef::make("P", FieldType::ftFMTBcd, 18, 3, 4)};
  // Each row has six values in field order, as eval indexes them unchecked. The second row holds
  // only empty values to exercise the unknown results.
  static const std::vector<std::vector<Value>> rows = {
      {Value::integer(1), Value::text("a"), Value::integer(3), Value::date(make_date(2024, 1, 31)), Value::boolean(true),
       Value::decimal(Decimal{12345, 4})},
      {Value(), Value(), Value(), Value(), Value(), Value()}};
  try {
    const FilterExpression f(std::string_view(reinterpret_cast<const char*>(data), size), fields);
    for (const auto& r : rows) (void)f.matches(r);
  } catch (const PacketError&) {
  }
  return 0;
}
