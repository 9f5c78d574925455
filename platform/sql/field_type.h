#pragma once
// Field types, parameter kinds and provider flags of the data layer. The
// ordinals are those clients send over the wire (condition arrays carry a
// field type and a parameter kind as plain integers), so they never change.
#include <cstdint>
#include <optional>
#include <string_view>

namespace lh::sql {

enum class FieldType : int {
  ftUnknown = 0, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat,
  ftCurrency, ftBCD, ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes,
  ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
  ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT,
  ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
  ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd
};

enum class ParamType : int { ptUnknown = 0, ptInput, ptOutput, ptInputOutput, ptResult };

// Bits of a field's provider flags.
enum ProviderFlag : std::uint8_t {
  pfInUpdate = 1,
  pfInWhere = 2,
  pfInKey = 4,
  pfHidden = 8,
};
constexpr std::uint8_t kDefaultProviderFlags = pfInUpdate | pfInWhere;
constexpr std::uint8_t kKeyProviderFlags = pfInUpdate | pfInWhere | pfInKey;

// "ftString" for FieldType::ftString.
std::string_view field_type_name(FieldType type);

// The field type of a wire ordinal; nullopt when out of range.
std::optional<FieldType> field_type_from_ordinal(int ordinal);
std::optional<ParamType> param_type_from_ordinal(int ordinal);

}  // namespace lh::sql
