/*
 * Holds imported price rows in a client data set and keeps a sorted view over them. A fill runs
 * begin_fill, then AppendQtXXj for each row, then finish_fill; rows collect in pending_ and reach
 * cds_ only in the last step. order_ maps a grid row to a record number and row_of_ maps back.
 * refresh_order rebuilds both from cds_, so it has to follow a change in the records.
 */
#include "ratebook/core/import/import_buffer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>

#include "platform/jet/text_codec.h"
#include "platform/packet/filter_expression.h"
#include "ratebook/core/jet_helpers.h"

namespace lh::ratebook {

namespace {

using packet::FieldDef;
using packet::FieldType;
using packet::Value;

constexpr std::array kGridColumns = {
    GridColumn{buffer_field::code, buffer_field::code, 0, false},
    GridColumn{buffer_field::name, buffer_field::name, 50, true},
    GridColumn{buffer_field::guige, buffer_field::guige, 10, true},
    GridColumn{buffer_field::unit, buffer_field::unit, 20, true},
    GridColumn{buffer_field::price, buffer_field::price, 0, false},
    GridColumn{buffer_field::kel_code, buffer_field::kel_code, 0, true},
};

// from_chars takes neither leading blanks nor a plus sign, so both are removed first and " +12"
// gives 12. Text that does not parse or does not fit 32 bits leaves 0.
std::int32_t integer_value(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int32_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

Value wide(std::string_view utf8) { return Value::wide_text(jet::utf8_to_utf16(utf8)); }

}  // namespace

ImportBuffer::ImportBuffer() { cds_.load(empty_packet()); }

void ImportBuffer::sort(std::string_view field, SortOrder order) {
  sort_field_ = order == SortOrder::none ? std::string() : std::string(field);
  sort_order_ = order;
  refresh_order();
}

// Record numbers start at 1, so slot 0 of row_of_ belongs to no record. Prices 30, 10, 20 sorted
// ascending give order_ {2, 3, 1} and row_of_ {0, 2, 0, 1}.
void ImportBuffer::refresh_order() {
  order_.resize(cds_.active() ? cds_.record_count() : 0);
  std::iota(order_.begin(), order_.end(), std::size_t{1});
  if (!sort_field_.empty() && !order_.empty()) {
    const std::size_t f = cds_.field_index(sort_field_);
    const bool descending = sort_order_ == SortOrder::descending;
    // The sort is stable and the comparison strict both ways, so equal values stay in record order
    // even when descending.
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      const int c = packet::compare_values(cds_.value_at(a, f), cds_.value_at(b, f));
      return descending ? c > 0 : c < 0;
    });
  }
  // The grid asks for the row of the record under edit at every paint.
  row_of_.assign(order_.size() + 1, 0);
  for (std::size_t row = 0; row < order_.size(); ++row) row_of_[order_[row]] = row;
}

// A record number out of range yields 0, which is also the first row.
std::size_t ImportBuffer::row_of(std::size_t recno) const { return recno < row_of_.size() ? row_of_[recno] : 0; }

packet::DataPacket ImportBuffer::empty_packet() {
  packet::DataPacket p;
  // AppendQtXXj fills a row by position, so this order must match its value list, with kel_code at
  // index 5.
  p.fields = {
      FieldDef::make(std::string(buffer_field::code), FieldType::ftInteger),
      FieldDef::make(std::string(buffer_field::name), FieldType::ftWideString, 200),
      FieldDef::make(std::string(buffer_field::guige), FieldType::ftWideString, 50),
      FieldDef::make(std::string(buffer_field::unit), FieldType::ftWideString, 80),
      FieldDef::make(std::string(buffer_field::price), FieldType::ftFloat),
      FieldDef::make(std::string(buffer_field::kel_code), FieldType::ftWideString, 20),
  };
  return p;
}

void ImportBuffer::close() {
  cds_.close();
  pending_ = {};
  complete_ = true;
  sort({}, SortOrder::none);
}

void ImportBuffer::begin_fill() {
  complete_ = false;
  pending_ = empty_packet();
  cds_.load(pending_);
  refresh_order();
}

void ImportBuffer::AppendQtXXj(const CodeMapping& mapping, std::string_view sBh, std::string_view sName,
                               std::string_view sGuide, std::string_view sUnit, double rDj) {
  // A row whose code is not an integer is dropped without a message, so there can be fewer records
  // than calls.
  if (!IsInteger(sBh)) return;
  packet::Row row;
  row.values = {Value::integer(integer_value(sBh)), wide(sName), wide(sGuide), wide(sUnit), Value::floating(rDj),
                Value::null()};
  const std::string kel = mapping.TranCodeToKel(sBh);
  // A mapped text that is not an integer leaves the field null, in line with what
  // cdsQtXxjBeforePost accepts.
  if (IsInteger(kel)) row.values[5] = wide(kel);
  pending_.rows.push_back(std::move(row));
}

void ImportBuffer::finish_fill() {
  // One load for the whole fill: the buffer's display stays suspended
  // until every record is in.
  cds_.load(pending_);
  pending_ = {};
  complete_ = true;
  // Comes after the load because refresh_order takes the record count from cds_; a sort chosen
  // earlier is dropped.
  sort({}, SortOrder::none);
}

std::span<const GridColumn> ImportBuffer::grid_columns() { return kGridColumns; }

// Returns the message that refuses the post, or nullopt to let it through. Null and empty text
// pass, so a code can be cleared.
std::optional<std::string> ImportBuffer::cdsQtXxjBeforePost(const packet::ClientDataSet& cds) {
  const Value& kel = cds.value(buffer_field::kel_code);
  if (kel.is_null()) return std::nullopt;
  const std::string text = jet::utf16_to_utf8(kel.as_wide_text());
  if (text.empty() || IsInteger(text)) return std::nullopt;
  return "Kel代号必须为整形！";
}

}  // namespace lh::ratebook
