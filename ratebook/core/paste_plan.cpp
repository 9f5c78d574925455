/*
 * Turns a block of pasted text cells into a batch of before and after records, leaving the record
 * set itself untouched. For each block row, plan_paste() starts from the existing record or an
 * all-null one, writes the converted cells over it and drops the row if nothing changed. The
 * collected batch then goes to check_changes(). A fault returns early with the refusal set and the
 * batch possibly part filled, so a caller must look at the refusal first.
 */
#include "ratebook/core/paste_plan.h"

#include <charconv>
#include <cmath>

#include "platform/text/encoding.h"
#include "ratebook/core/jet_helpers.h"
#include "ratebook/core/price_layout.h"

namespace lh::ratebook {

using packet::FieldType;
using packet::Value;

namespace {

std::u16string_view trimmed(std::u16string_view t) {
  while (!t.empty() && is_blank_char(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_blank_char(t.back())) t.remove_suffix(1);
  return t;
}

// A cell by its field's rules: an empty cell is no value; integers as the
// record rules read them, numbers in full (no thousands separators), texts
// as they stand up to the column's size.
std::optional<PasteRefusal::Kind> convert(const packet::FieldDef& field, const std::u16string& cell, Value& out) {
  // Set first, so that a blank cell clears the field instead of keeping the old value.
  out = Value::null();
  switch (field.type()) {
    case FieldType::ftInteger:
    case FieldType::ftSmallint: {
      const std::u16string_view t = trimmed(cell);
      if (t.empty()) return std::nullopt;
      // The untrimmed cell is tested, since IsInteger allows leading blanks but nothing after the
      // digits: " 12" gives 12, "12 " is refused.
      const std::string digits = text::utf16_to_utf8(cell);
      if (!IsInteger(digits)) return PasteRefusal::Kind::not_integer;
      // Cannot overflow, as IsInteger has already limited the text to 32 bits.
      out = Value::integer(std::stoll(digits));
      return std::nullopt;
    }
    case FieldType::ftCurrency:
    case FieldType::ftFloat: {
      const std::string t = text::utf16_to_utf8(trimmed(cell));
      if (t.empty()) return std::nullopt;
      double v = 0;
      // from_chars does not accept a leading plus, so it is stepped over.
      const char* begin = t.data() + (t[0] == '+' ? 1 : 0);
      const auto [end, error] = std::from_chars(begin, t.data() + t.size(), v);
      // from_chars stops at the first character that does not fit, so "1,234" ends at the comma
      // and is refused. It also reads "inf" and "nan", which isfinite keeps out.
      if (error != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return PasteRefusal::Kind::not_number;
      // Money keeps four decimals: the grid shows what the file will hold.
      out = Value::floating(field.type() == FieldType::ftCurrency ? std::round(v * 10000) / 10000 : v);
      return std::nullopt;
    }
    default:
      if (cell.empty()) return std::nullopt;
      // A size of 0 sets no limit; the length is counted in UTF-16 units.
      if (field.size() > 0 && cell.size() > static_cast<std::size_t>(field.size())) return PasteRefusal::Kind::too_long;
      out = Value::wide_text(cell);
      return std::nullopt;
  }
}

}  // namespace

PastePlan plan_paste(const RecordSet& records, const CellBlock& block, std::size_t first_row, std::size_t first_column) {
  PastePlan plan;
  const packet::ClientDataSet& d = records.data();
  const auto columns = grid_columns(records.layout());
  const std::size_t count = d.record_count();
  const std::size_t width = d.fields().size();
  // Maps a grid column to its field in the record; the two positions can differ because FID is not
  // shown.
  std::vector<std::size_t> fields;
  for (const GridColumn& c : columns) fields.push_back(records.field(c.field));
  // Rule 3 and 4 of a post: an empty price or FID becomes 0.
  const std::size_t price = records.field("DJValue"), fid = records.field("FID");
  // Unchanged rows are skipped, so positions in the batch and the block drift apart: if block row
  // 0 changes nothing, change 0 is block row 1.
  std::vector<std::size_t> block_row_of;  // per change, its row in the block
  for (std::size_t i = 0; i < block.size(); ++i) {
    const std::size_t row = first_row + i;
    // With 10 records and first_row 9, block row 0 changes the last record and block row 1 adds
    // one.
    const bool added = row >= count;
    std::optional<RecordRow> before;
    if (!added) before = row_at(records, records.recno_of(row));
    RecordRow after = added ? RecordRow(width, Value::null()) : *before;
    for (std::size_t j = 0; j < block[i].size(); ++j) {
      const std::size_t column = first_column + j;
      // Comes before the conversion, so even an empty cell beyond the last column refuses the
      // paste.
      if (column >= columns.size()) {
        plan.refusal = PasteRefusal{PasteRefusal::Kind::past_last_column, i, column, block[i][j]};
        return plan;
      }
      const packet::FieldDef& field = d.fields()[fields[column]];
      if (auto fault = convert(field, block[i][j], after[fields[column]])) {
        plan.refusal = PasteRefusal{*fault, i, column, block[i][j], field.size()};
        return plan;
      }
    }
    // Applies to fields outside the block too: an existing record with a null price gets 0 and
    // counts as changed.
    for (std::size_t f : {price, fid})
      if (after[f].is_absent()) after[f] = d.fields()[f].type() == FieldType::ftCurrency ? Value::floating(0) : Value::integer(0);
    // An added row has no before value and so never compares equal; it stays in the batch even
    // when all its cells are blank.
    if (before == after) continue;
    plan.added += added;
    plan.batch.push_back({std::move(before), std::move(after)});
    block_row_of.push_back(i);
  }
  if (const auto refusal = check_changes(records, plan.batch)) {
    using Kind = ChangeRefusal::Kind;
    const PasteRefusal::Kind kind = refusal->kind == Kind::code_empty   ? PasteRefusal::Kind::code_empty
                                    : refusal->kind == Kind::name_empty ? PasteRefusal::Kind::name_empty
                                                                        : PasteRefusal::Kind::duplicate_key;
    std::size_t column = 0;
    while (column < columns.size() && columns[column].field != refusal->field) ++column;
    const std::size_t row = block_row_of[refusal->change];
    // Wraps around when the faulty column lies left of the block; the test of column against
    // first_column below keeps such a value from being used, and the refusal then carries an empty
    // text.
    const std::size_t j = column - first_column;
    plan.refusal = PasteRefusal{kind, row, column, column >= first_column && j < block[row].size() ? block[row][j] : u""};
  }
  return plan;
}

}  // namespace lh::ratebook
