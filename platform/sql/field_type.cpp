/*
 * Maps field type ordinals to names and checks plain integers before they become enum values. The
 * length of the name table is also the upper bound for field type ordinals.
 */
#include "platform/sql/field_type.h"

#include <array>

namespace lh::sql {

namespace {
// Indexed by ordinal, so the order must match FieldType: entry 37 is ftFMTBcd. Too few names would
// still compile and leave empty ones at the end.
constexpr std::array<std::string_view, 38> kNames = {
    "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean",
    "ftFloat", "ftCurrency", "ftBCD", "ftDate", "ftTime", "ftDateTime",
    "ftBytes", "ftVarBytes", "ftAutoInc", "ftBlob", "ftMemo", "ftGraphic",
    "ftFmtMemo", "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor",
    "ftFixedChar", "ftWideString", "ftLargeint", "ftADT", "ftArray",
    "ftReference", "ftDataSet", "ftOraBlob", "ftOraClob", "ftVariant",
    "ftInterface", "ftIDispatch", "ftGuid", "ftTimeStamp", "ftFMTBcd"};
}  // namespace

std::string_view field_type_name(FieldType type) {
  // A negative value turns into a huge index and so also yields ftUnknown.
  auto i = static_cast<std::size_t>(type);
  return i < kNames.size() ? kNames[i] : std::string_view("ftUnknown");
}

std::optional<FieldType> field_type_from_ordinal(int ordinal) {
  if (ordinal < 0 || ordinal >= static_cast<int>(kNames.size())) return std::nullopt;
  return static_cast<FieldType>(ordinal);
}

std::optional<ParamType> param_type_from_ordinal(int ordinal) {
  if (ordinal < 0 || ordinal > static_cast<int>(ParamType::ptResult)) return std::nullopt;
  return static_cast<ParamType>(ordinal);
}

}  // namespace lh::sql
