/*
 * Maps field types and provider flag bits to their names, and names back to types. Both directions
 * of the type lookup share one table indexed by the enum ordinal.
 */
#include "platform/packet/field_type.h"

#include <array>

#include "platform/packet/data_packet.h"

namespace lh::packet {
namespace {

// The order must follow FieldType: ftInteger has ordinal 3 and sits at index 3. A new type goes
// into both at the same place.
constexpr std::array<std::string_view, 38> kNames = {
    "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat",
    "ftCurrency", "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes",
    "ftAutoInc", "ftBlob", "ftMemo", "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle",
    "ftTypedBinary", "ftCursor", "ftFixedChar", "ftWideString", "ftLargeint", "ftADT",
    "ftArray", "ftReference", "ftDataSet", "ftOraBlob", "ftOraClob", "ftVariant",
    "ftInterface", "ftIDispatch", "ftGuid", "ftTimeStamp", "ftFMTBcd"};

}  // namespace

std::string_view field_type_name(FieldType type) {
  const auto i = static_cast<std::size_t>(type);
  // An ordinal past the table, such as 38, gets the name of ftUnknown instead of reading out of
  // range.
  return i < kNames.size() ? kNames[i] : "ftUnknown";
}

std::optional<FieldType> field_type_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (same_name(kNames[i], name)) return static_cast<FieldType>(i);
  return std::nullopt;
}

std::vector<std::string_view> provider_flag_names(ProviderFlags flags) {
  static constexpr std::array<std::string_view, 4> names = {"pfInUpdate", "pfInWhere", "pfInKey",
                                                            "pfHidden"};
  std::vector<std::string_view> out;
  // Flags 5 has bits 0 and 2 set and gives pfInUpdate and pfInKey; bits above the fourth are
  // ignored.
  for (unsigned bit = 0; bit < names.size(); ++bit)
    if (flags & (1u << bit)) out.push_back(names[bit]);
  return out;
}

}  // namespace lh::packet
