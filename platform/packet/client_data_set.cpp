#include "platform/packet/client_data_set.h"

#include <algorithm>
#include <array>
#include <map>

#include "platform/packet/packet_error.h"

namespace lh::packet {

struct ClientDataSet::Record {
  enum class Status { unmodified, inserted, modified };
  std::vector<Value> values;
  std::vector<Value> original;  // modified or deleted records: the loaded values
  Status status = Status::unmodified;
  bool deleted = false;
  std::uint64_t seq = 0;  // order of the first change, for the delta

  bool changed() const { return status != Status::unmodified || deleted; }
};

namespace {

using Status = std::uint8_t;

std::vector<Value> absent_to_null(std::vector<Value> v) {
  for (Value& x : v)
    if (x.is_unchanged()) x = Value::null();
  return v;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool text_equal(const std::string& a, const std::string& b, bool ci, bool prefix) {
  if (prefix ? a.size() < b.size() : a.size() != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (ci ? fold(a[i]) != fold(b[i]) : a[i] != b[i]) return false;
  return true;
}

}  // namespace

ClientDataSet::ClientDataSet() = default;
ClientDataSet::~ClientDataSet() = default;

// ---- loading and saving ----------------------------------------------------

void ClientDataSet::load(const DataPacket& packet) {
  std::vector<Record> records;
  const std::size_t n = packet.fields.size();
  for (std::size_t i = 0; i < packet.rows.size(); ++i)
    if (packet.rows[i].values.size() != n)
      throw PacketError("row " + std::to_string(i + 1) + " has " +
                        std::to_string(packet.rows[i].values.size()) + " values for " +
                        std::to_string(n) + " fields");

  std::uint64_t seq = 0;
  if (const Param* log = packet.find_param("CHANGE_LOG")) {
    // Triples (record, replaced record, action), 1-based record numbers.
    if (log->items.size() % 3) throw PacketError("CHANGE_LOG does not hold whole triples");
    std::map<std::size_t, std::pair<std::size_t, std::size_t>> entry;  // rec -> (prev, position)
    for (std::size_t k = 0; k < log->items.size(); k += 3) {
      const auto rec = static_cast<std::size_t>(log->items[k]);
      const auto prev = static_cast<std::size_t>(log->items[k + 1]);
      if (rec < 1 || rec > packet.rows.size() || prev > packet.rows.size() || prev == rec)
        throw PacketError("CHANGE_LOG names record " + std::to_string(rec) + " of " +
                          std::to_string(packet.rows.size()));
      entry[rec] = {prev, k / 3 + 1};
    }
    for (std::size_t r = 1; r <= packet.rows.size(); ++r) {
      const Row& row = packet.rows[r - 1];
      const bool superseded = row.state & (rsOriginal | rsUnused);
      if (superseded) continue;
      Record rec;
      rec.values = absent_to_null(row.values);
      // Walk back to the first version of the record.
      std::size_t head = r, steps = 0;
      std::size_t first_pos = 0;
      for (auto it = entry.find(head); it != entry.end(); it = entry.find(head)) {
        first_pos = it->second.second;
        if (it->second.first == 0 || ++steps > packet.rows.size()) break;
        head = it->second.first;
      }
      const Row& first = packet.rows[head - 1];
      if (head == r && entry.find(r) == entry.end()) {
        rec.status = Record::Status::unmodified;
      } else if (first.state & rsInserted) {
        rec.status = Record::Status::inserted;
      } else {
        rec.status = head == r ? Record::Status::unmodified : Record::Status::modified;
        rec.original = absent_to_null(first.values);
      }
      if (row.state & rsDeleted) {
        if (rec.status == Record::Status::inserted) continue;  // inserted, then deleted: nothing left
        rec.deleted = true;
        if (rec.original.empty()) rec.original = rec.values;
      }
      if (rec.changed()) rec.seq = first_pos;
      seq = std::max<std::uint64_t>(seq, rec.seq);
      records.push_back(std::move(rec));
    }
  } else {
    // Row states alone, as a delta or an error packet has them.
    for (std::size_t i = 0; i < packet.rows.size(); ++i) {
      const Row& row = packet.rows[i];
      Record rec;
      if (row.state & rsOriginal) {
        rec.original = absent_to_null(row.values);
        rec.values = rec.original;
        if (i + 1 < packet.rows.size() && (packet.rows[i + 1].state & rsModified)) {
          const Row& next = packet.rows[++i];
          for (std::size_t k = 0; k < n; ++k)
            if (!next.values[k].is_unchanged()) rec.values[k] = next.values[k];
          rec.status = Record::Status::modified;
        }
      } else {
        rec.values = absent_to_null(row.values);
        if (row.state & rsInserted) rec.status = Record::Status::inserted;
        if (row.state & rsDeleted) {
          rec.deleted = true;
          rec.original = rec.values;
        }
      }
      if (rec.changed()) rec.seq = ++seq;
      records.push_back(std::move(rec));
    }
  }

  // Only now replace the old contents: a bad packet leaves the set alone.
  std::optional<FilterExpression> filter;
  if (!filter_text_.empty()) filter.emplace(filter_text_, packet.fields);
  fields_ = packet.fields;
  params_ = packet.params;
  std::erase_if(params_, [](const Param& p) {
    return same_name(p.name, "CHANGE_LOG") || same_name(p.name, "DATASET_DELTA");
  });
  version_major_ = packet.version_major;
  version_minor_ = packet.version_minor;
  records_ = std::move(records);
  change_seq_ = seq;
  filter_ = std::move(filter);
  state_ = State::browse;
  buffer_.clear();
  try {
    index_fields_ = parse_field_list(index_names_);
  } catch (const PacketError&) {
    index_fields_.clear();
    index_names_.clear();
  }
  rebuild_view(std::nullopt);
  first();
}

void ClientDataSet::load(std::span<const std::uint8_t> bytes) { load(decode_packet(bytes)); }
void ClientDataSet::load_file(const std::filesystem::path& file) { load(load_packet_file(file)); }

DataPacket ClientDataSet::data() const {
  require_active();
  DataPacket p;
  p.fields = fields_;
  p.params = params_;
  p.version_major = version_major_;
  p.version_minor = version_minor_;
  // (record number, replaced record, action) in the order of the changes.
  std::vector<std::pair<std::uint64_t, std::array<std::int64_t, 3>>> log;
  for (const Record& r : records_) {
    if (!r.changed()) {
      p.rows.push_back(Row{rsUnmodified, r.values});
      continue;
    }
    if (r.deleted) {
      p.rows.push_back(Row{rsDeleted, r.original});
      log.push_back({r.seq, {static_cast<std::int64_t>(p.rows.size()), 0, rsDeleted}});
    } else if (r.status == Record::Status::inserted) {
      p.rows.push_back(Row{rsInserted, r.values});
      log.push_back({r.seq, {static_cast<std::int64_t>(p.rows.size()), 0, rsInserted}});
    } else {
      p.rows.push_back(Row{rsOriginal, r.original});
      const auto org = static_cast<std::int64_t>(p.rows.size());
      p.rows.push_back(Row{rsModified, r.values});
      log.push_back({r.seq, {static_cast<std::int64_t>(p.rows.size()), org, rsModified}});
    }
  }
  if (!log.empty()) {
    std::stable_sort(log.begin(), log.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::int64_t> items;
    for (const auto& e : log) items.insert(items.end(), e.second.begin(), e.second.end());
    p.set_param(Param::uint_array("CHANGE_LOG", std::move(items), 4));
  }
  return p;
}

void ClientDataSet::save_file(const std::filesystem::path& file, PacketFormat format) const {
  save_packet_file(file, data(), format);
}

void ClientDataSet::close() {
  fields_.clear();
  params_.clear();
  records_.clear();
  view_.clear();
  buffer_.clear();
  filter_.reset();
  index_fields_.clear();
  state_ = State::inactive;
  bof_ = eof_ = true;
  cursor_ = 0;
}

// ---- fields and navigation -------------------------------------------------

void ClientDataSet::require_active() const {
  if (state_ == State::inactive) throw PacketError("the data set is not open");
}

void ClientDataSet::require_browse(const char* what) const {
  require_active();
  if (state_ != State::browse)
    throw PacketError(std::string(what) + ": the data set is being edited; post or cancel first");
}

std::size_t ClientDataSet::field_index(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (same_name(fields_[i].name(), name)) return i;
  throw PacketError("no field \"" + std::string(name) + "\" in the data set");
}

std::vector<std::size_t> ClientDataSet::parse_field_list(std::string_view names) const {
  std::vector<std::size_t> out;
  std::size_t i = 0;
  while (i <= names.size()) {
    std::size_t j = names.find(';', i);
    if (j == std::string_view::npos) j = names.size();
    std::string_view name = names.substr(i, j - i);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) out.push_back(field_index(name));
    i = j + 1;
  }
  return out;
}

std::size_t ClientDataSet::current_record() const {
  require_active();
  if (view_.empty()) throw PacketError("the data set has no current record");
  return view_[cursor_];
}

void ClientDataSet::first() {
  require_browse("first");
  cursor_ = 0;
  bof_ = true;
  eof_ = view_.empty();
}

void ClientDataSet::last() {
  require_browse("last");
  cursor_ = view_.empty() ? 0 : view_.size() - 1;
  eof_ = true;
  bof_ = view_.empty();
}

void ClientDataSet::next() {
  require_browse("next");
  if (cursor_ + 1 < view_.size()) {
    ++cursor_;
    bof_ = false;
  } else {
    eof_ = true;
  }
}

void ClientDataSet::prior() {
  require_browse("prior");
  if (cursor_ > 0) {
    --cursor_;
    eof_ = false;
  } else {
    bof_ = true;
  }
}

void ClientDataSet::move_to(std::size_t recno) {
  require_browse("move_to");
  if (recno < 1 || recno > view_.size())
    throw PacketError("record number " + std::to_string(recno) + " is outside 1.." + std::to_string(view_.size()));
  cursor_ = recno - 1;
  bof_ = eof_ = false;
}

const Value& ClientDataSet::value(std::size_t field) const {
  require_active();
  if (field >= fields_.size()) throw PacketError("field number " + std::to_string(field) + " out of range");
  if (state_ == State::edit || state_ == State::insert) return buffer_[field];
  return records_[current_record()].values[field];
}

const Value& ClientDataSet::value(std::string_view field) const { return value(field_index(field)); }

const Value& ClientDataSet::value_at(std::size_t recno, std::size_t field) const {
  require_active();
  if (recno < 1 || recno > view_.size())
    throw PacketError("record number " + std::to_string(recno) + " is outside 1.." + std::to_string(view_.size()));
  if (field >= fields_.size()) throw PacketError("field number " + std::to_string(field) + " out of range");
  return records_[view_[recno - 1]].values[field];
}

RowState ClientDataSet::record_status() const {
  if (state_ == State::insert) return rsInserted;
  const Record& r = records_[current_record()];
  return r.status == Record::Status::inserted ? rsInserted
         : r.status == Record::Status::modified ? rsModified : rsUnmodified;
}

// ---- editing ---------------------------------------------------------------

void ClientDataSet::edit() {
  require_browse("edit");
  buffer_ = records_[current_record()].values;
  state_ = State::edit;
}

void ClientDataSet::insert() {
  require_browse("insert");
  buffer_.assign(fields_.size(), Value::null());
  // Stored position: before the current record, or at the end.
  insert_at_ = view_.empty() ? records_.size() : view_[cursor_];
  append_ = false;
  state_ = State::insert;
}

void ClientDataSet::append() {
  require_browse("append");
  buffer_.assign(fields_.size(), Value::null());
  insert_at_ = records_.size();
  append_ = true;
  state_ = State::insert;
}

void ClientDataSet::set_value(std::size_t field, Value v) {
  require_active();
  if (state_ != State::edit && state_ != State::insert)
    throw PacketError("set_value: call edit, insert or append first");
  if (field >= fields_.size()) throw PacketError("field number " + std::to_string(field) + " out of range");
  if (v.is_unchanged()) throw PacketError("set_value: \"unchanged\" is not a value");
  buffer_[field] = coerce_value(fields_[field], std::move(v));
}

void ClientDataSet::set_value(std::string_view field, Value v) { set_value(field_index(field), std::move(v)); }

void ClientDataSet::post() {
  require_active();
  if (state_ == State::edit) {
    Record& r = records_[current_record()];
    const std::size_t at = view_[cursor_];
    if (buffer_ != r.values) {
      if (r.status == Record::Status::unmodified) {
        r.original = r.values;
        r.status = Record::Status::modified;
      }
      if (r.seq == 0) r.seq = ++change_seq_;
      r.values = std::move(buffer_);
    }
    buffer_.clear();
    state_ = State::browse;
    rebuild_view(at);
  } else if (state_ == State::insert) {
    Record r;
    r.values = std::move(buffer_);
    r.status = Record::Status::inserted;
    r.seq = ++change_seq_;
    records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(insert_at_), std::move(r));
    buffer_.clear();
    state_ = State::browse;
    rebuild_view(insert_at_);
  } else {
    throw PacketError("post: nothing is being edited");
  }
}

void ClientDataSet::cancel() {
  require_active();
  buffer_.clear();
  state_ = State::browse;
}

void ClientDataSet::remove() {
  require_browse("remove");
  const std::size_t at = current_record();
  Record& r = records_[at];
  const std::size_t pos = cursor_;
  if (r.status == Record::Status::inserted) {
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    if (r.status == Record::Status::unmodified) r.original = r.values;
    r.deleted = true;
    if (r.seq == 0) r.seq = ++change_seq_;
  }
  rebuild_view(std::nullopt);
  cursor_ = view_.empty() ? 0 : std::min(pos, view_.size() - 1);
  bof_ = view_.empty();
  eof_ = view_.empty();
}

// ---- change log --------------------------------------------------------------

std::size_t ClientDataSet::change_count() const {
  return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [](const Record& r) { return r.changed(); }));
}

DataPacket ClientDataSet::delta() const {
  require_active();
  DataPacket d;
  d.fields = fields_;
  for (const Param& p : params_)
    if (p.roundtrip()) d.params.push_back(p);
  d.mark_delta();
  d.version_major = version_major_;
  d.version_minor = version_minor_;
  std::vector<const Record*> changed;
  for (const Record& r : records_) {
    // A record edited back to what it was has nothing to send.
    const bool no_op = !r.deleted && r.status == Record::Status::modified && r.values == r.original;
    if (r.changed() && !no_op) changed.push_back(&r);
  }
  std::stable_sort(changed.begin(), changed.end(), [](const Record* a, const Record* b) { return a->seq < b->seq; });
  for (const Record* r : changed) {
    if (r->deleted) {
      d.rows.push_back(Row{rsDeleted, r->original});
    } else if (r->status == Record::Status::inserted) {
      d.rows.push_back(Row{rsInserted, r->values});
    } else {
      d.rows.push_back(Row{rsOriginal, r->original});
      Row m{rsModified, {}};
      m.values.reserve(fields_.size());
      for (std::size_t k = 0; k < fields_.size(); ++k)
        m.values.push_back(r->values[k] == r->original[k] ? Value::unchanged() : r->values[k]);
      d.rows.push_back(std::move(m));
    }
  }
  return d;
}

void ClientDataSet::merge_change_log() {
  require_browse("merge_change_log");
  std::optional<std::size_t> keep;
  if (!view_.empty()) {
    // Keep the cursor on the same record across the erase.
    std::size_t at = view_[cursor_], shift = 0;
    for (std::size_t i = 0; i < at; ++i) shift += records_[i].deleted ? 1 : 0;
    keep = at - shift;
  }
  std::erase_if(records_, [](const Record& r) { return r.deleted; });
  for (Record& r : records_) {
    r.status = Record::Status::unmodified;
    r.original.clear();
    r.seq = 0;
  }
  change_seq_ = 0;
  rebuild_view(keep);
}

void ClientDataSet::cancel_updates() {
  require_browse("cancel_updates");
  std::erase_if(records_, [](const Record& r) { return r.status == Record::Status::inserted; });
  for (Record& r : records_) {
    if (r.changed()) r.values = r.original;
    r.status = Record::Status::unmodified;
    r.deleted = false;
    r.original.clear();
    r.seq = 0;
  }
  change_seq_ = 0;
  rebuild_view(std::nullopt);
  first();
}

// ---- filter, order, locate -----------------------------------------------

void ClientDataSet::set_filter(std::string text) {
  if (state_ != State::inactive) require_browse("set_filter");
  std::optional<FilterExpression> f;
  if (active() && !text.empty()) f.emplace(text, fields_);
  filter_text_ = std::move(text);
  filter_ = std::move(f);
  if (active() && filtered_) {
    rebuild_view(std::nullopt);
    first();
  }
}

void ClientDataSet::set_filtered(bool on) {
  if (state_ != State::inactive) require_browse("set_filtered");
  filtered_ = on;
  if (active()) {
    rebuild_view(std::nullopt);
    first();
  }
}

void ClientDataSet::set_index_field_names(std::string names) {
  if (state_ != State::inactive) require_browse("set_index_field_names");
  if (active()) index_fields_ = parse_field_list(names);
  index_names_ = std::move(names);
  if (active()) {
    rebuild_view(std::nullopt);
    first();
  }
}

bool ClientDataSet::visible(const Record& r) const {
  if (r.deleted) return false;
  return !(filtered_ && filter_) || filter_->matches(r.values);
}

void ClientDataSet::rebuild_view(std::optional<std::size_t> keep_record) {
  view_.clear();
  for (std::size_t i = 0; i < records_.size(); ++i)
    if (visible(records_[i])) view_.push_back(i);
  if (!index_fields_.empty()) {
    std::stable_sort(view_.begin(), view_.end(), [&](std::size_t a, std::size_t b) {
      for (std::size_t f : index_fields_) {
        const int c = compare_values(records_[a].values[f], records_[b].values[f]);
        if (c != 0) return c < 0;
      }
      return false;
    });
  }
  const std::size_t old = cursor_;
  cursor_ = view_.empty() ? 0 : std::min(old, view_.size() - 1);
  if (keep_record) {
    const auto it = std::find(view_.begin(), view_.end(), *keep_record);
    if (it != view_.end()) cursor_ = static_cast<std::size_t>(it - view_.begin());
  }
  bof_ = eof_ = view_.empty();
}

bool ClientDataSet::locate(std::string_view field_names, const std::vector<Value>& values,
                           LocateOptions options) {
  require_browse("locate");
  const std::vector<std::size_t> fields = parse_field_list(field_names);
  if (fields.size() != values.size())
    throw PacketError("locate: " + std::to_string(fields.size()) + " fields but " +
                      std::to_string(values.size()) + " values");
  // Bring the wanted values to the fields' kinds once, where they convert.
  std::vector<Value> want;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    try {
      want.push_back(coerce_value(fields_[fields[k]], values[k]));
    } catch (const PacketError&) {
      want.push_back(values[k]);
    }
  }
  for (std::size_t pos = 0; pos < view_.size(); ++pos) {
    const Record& r = records_[view_[pos]];
    bool match = true;
    for (std::size_t k = 0; k < fields.size() && match; ++k) {
      const Value& have = r.values[fields[k]];
      const Value& w = want[k];
      if (have.is_null() || w.is_null()) {
        match = have.is_null() && w.is_null();
      } else if (have.kind() == ValueKind::text && w.kind() == ValueKind::text) {
        match = text_equal(have.as_text(), w.as_text(), options.case_insensitive, options.partial_key);
      } else {
        match = compare_values(have, w) == 0;
      }
    }
    if (match) {
      cursor_ = pos;
      bof_ = eof_ = false;
      return true;
    }
  }
  return false;
}

}  // namespace lh::packet
