#pragma once
// The platform's field-type enumeration, provider flags, field attribute
// bits and row states, with the numbers that travel in packets and in the
// COM interfaces.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lh::packet {

// Ordinals are part of the COM contract (condition arrays carry them).
enum class FieldType : std::uint8_t {
  ftUnknown = 0, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency,
  ftBCD, ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo,
  ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar,
  ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob,
  ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd
};

// "ftInteger" etc.; field_type_from_name accepts the same names, any case.
std::string_view field_type_name(FieldType type);
std::optional<FieldType> field_type_from_name(std::string_view name);

// Provider flags: a set of the four bits; a field without a PROVFLAGS
// parameter has the default (in-update, in-where).
using ProviderFlags = std::uint8_t;
inline constexpr ProviderFlags pfInUpdate = 1;
inline constexpr ProviderFlags pfInWhere = 2;
inline constexpr ProviderFlags pfInKey = 4;
inline constexpr ProviderFlags pfHidden = 8;
inline constexpr ProviderFlags kDefaultProviderFlags = pfInUpdate | pfInWhere;
inline constexpr ProviderFlags kKeyFieldFlags = pfInUpdate | pfInWhere | pfInKey;
// {"pfInUpdate", "pfInWhere", ...} in bit order.
std::vector<std::string_view> provider_flag_names(ProviderFlags flags);

// Field attribute bits of a field descriptor.
using FieldAttributes = std::uint16_t;
inline constexpr FieldAttributes faHidden = 1;
inline constexpr FieldAttributes faReadOnly = 2;
inline constexpr FieldAttributes faRequired = 4;
inline constexpr FieldAttributes faLink = 8;
inline constexpr FieldAttributes faXmlAttrName = 0x10;  // set on fields read from XML

// Row state bits of a packet row.
using RowState = std::uint8_t;
inline constexpr RowState rsUnmodified = 0;
inline constexpr RowState rsOriginal = 1;   // original version of a modified row
inline constexpr RowState rsDeleted = 2;
inline constexpr RowState rsInserted = 4;
inline constexpr RowState rsModified = 8;   // new version; follows its original row
inline constexpr RowState rsUnused = 0x20;
inline constexpr RowState rsDetailUpdated = 0x40;

}  // namespace lh::packet
