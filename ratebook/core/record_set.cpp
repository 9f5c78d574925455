#include "ratebook/core/record_set.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "platform/jet/resolver/jet_record_source.h"
#include "ratebook/core/engine_reasons.h"

namespace lh::ratebook {

using packet::Value;
using packet::ValueKind;
using State = packet::ClientDataSet::State;

void RecordSet::fill(PriceFile& file) {
  close();
  jet::JetRecordSource source(file.database(), std::string(kPriceTable), {std::string(key_field(file.layout()))});
  data_.load(provider_.get_records(source));
  file_ = &file;
  layout_ = file.layout();
  resolver_.emplace(file.database(), std::string(kPriceTable));
}

void RecordSet::close() {
  data_.close();
  // The data set keeps its order across a reload; the next file starts in
  // its own order.
  data_.set_index_field_names("");
  resolver_.reset();
  file_ = nullptr;
  write_error_.clear();
  unsaved_ = 0;
  sort_order_ = SortOrder::none;
  sort_field_.clear();
}

bool RecordSet::editing() const { return data_.state() == State::edit || data_.state() == State::insert; }

bool is_blank_char(char16_t c) { return c <= u' ' || c == u'\u3000'; }

bool is_empty_value(const Value& v) {
  if (v.is_absent()) return true;
  if (v.kind() == ValueKind::wide_text) return v.as_wide_text().empty();
  if (v.kind() == ValueKind::text) return v.as_text().empty();
  return false;
}

bool is_blank_value(const Value& v) {
  if (is_empty_value(v)) return true;
  if (v.kind() != ValueKind::wide_text) return false;
  const std::u16string& t = v.as_wide_text();
  return std::all_of(t.begin(), t.end(), is_blank_char);
}

// Whether another record of the set already has the key of the record
// under edit. An edit that keeps its key is not checked again, so a file
// that came with duplicate keys can still have its other columns edited.
bool RecordSet::key_taken() const {
  const std::size_t key = field(key_field(layout_));
  const Value& wanted = data_.value(key);
  const bool editing_stored = data_.state() == State::edit;
  const std::size_t own = editing_stored ? data_.recno() : 0;
  if (editing_stored && data_.value_at(own, key) == wanted) return false;
  for (std::size_t r = 1, n = data_.record_count(); r <= n; ++r)
    if (r != own && data_.value_at(r, key) == wanted) return true;
  return false;
}

PostResult RecordSet::post() {
  if (!editing()) return PostResult::not_editing;
  // The rules read Code, Name, DJValue and FID by name; in the foreign-coded
  // layout Code is the text column "Kel代号".
  if (is_empty_value(data_.value(field("Code")))) return PostResult::code_empty;
  if (is_blank_value(data_.value(field("Name")))) return PostResult::name_empty;
  for (const char* zero_if_empty : {"DJValue", "FID"}) {
    const std::size_t f = field(zero_if_empty);
    if (data_.value(f).is_absent())
      data_.set_value(f, data_.fields()[f].type() == packet::FieldType::ftCurrency ? Value::floating(0) : Value::integer(0));
  }
  if (key_taken()) return PostResult::duplicate_key;
  data_.post();
  return write_through() ? PostResult::posted : PostResult::write_failed;
}

bool RecordSet::remove(std::vector<std::size_t> recnos) {
  std::sort(recnos.begin(), recnos.end(), std::greater<>());
  recnos.erase(std::unique(recnos.begin(), recnos.end()), recnos.end());
  for (std::size_t recno : recnos) {
    data_.move_to(recno);
    data_.remove();
  }
  return write_through();
}

bool RecordSet::write_through() {
  if (!file_) return true;
  try {
    const packet::DataPacket delta = data_.delta();
    if (!delta.rows.empty()) {
      file_->check_writable_now();
      // No error allowed: the first failure rolls the whole log back.
      packet::ApplyResult result = provider_.apply_updates(delta, *resolver_, 0);
      if (result.error_count > 0) {
        const packet::DataPacket& errors = *result.errors;
        const int message = errors.field_index("ERROR_MESSAGE");
        throw std::runtime_error(errors.rows.empty() || message < 0 ? "write failed" : errors.rows[0].values[message].as_text());
      }
      data_.merge_change_log();
    }
  } catch (const std::exception& e) {
    write_error_ = write_reason(e.what());
    unsaved_ = data_.change_count();
    return false;
  }
  write_error_.clear();
  unsaved_ = 0;
  return true;
}

// A record is found again after the sort by its values; among records
// with the very same values it keeps its rank, as the sort is stable.
std::size_t RecordSet::sort(std::string_view field, SortOrder order, std::size_t keep) {
  const std::size_t n = data_.record_count(), fields = data_.fields().size();
  auto same = [&](std::size_t a, const std::vector<Value>& values) {
    for (std::size_t f = 0; f < fields; ++f)
      if (!(data_.value_at(a, f) == values[f])) return false;
    return true;
  };
  std::vector<Value> kept;
  std::size_t rank = 0;
  if (keep >= 1 && keep <= n) {
    for (std::size_t f = 0; f < fields; ++f) kept.push_back(data_.value_at(keep, f));
    for (std::size_t r = 1; r < keep; ++r) rank += same(r, kept);
  }
  sort_order_ = order;
  sort_field_ = order == SortOrder::none ? std::string() : std::string(field);
  data_.set_index_field_names(sort_field_);
  if (kept.empty()) return 0;
  for (std::size_t r = 1; r <= n; ++r)
    if (same(r, kept) && rank-- == 0) return r;
  return 0;
}

std::size_t RecordSet::recno_of(std::size_t row) const {
  const std::size_t n = data_.record_count();
  if (sort_order_ == SortOrder::descending && row < n) return n - row;
  return row + 1;
}

std::size_t RecordSet::row_of(std::size_t recno) const {
  const std::size_t n = data_.record_count();
  if (sort_order_ == SortOrder::descending && recno >= 1 && recno <= n) return n - recno;
  return recno - 1;
}

}  // namespace lh::ratebook
