/*
 * Keeps a table of records in memory with an edit buffer, a change log, a filter and a sort order.
 * Loading turns packet rows into records; order_ lists their ids in stored order, view_ lists the
 * visible ones in index order, and cursor_ is a position in view_. edit, insert or append opens
 * the buffer, set_value fills it, and post or cancel closes it; navigation, removal and merging
 * throw in between. post and remove log changes, which delta and data write out and
 * merge_change_log or cancel_updates settles.
 */
#include "platform/packet/client_data_set.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "platform/packet/packet_error.h"

namespace lh::packet {

// A record is named by its id, its index in records_. Ids stay fixed until drop_merged_deletions,
// cancel_updates or a load renumbers the set, and order_, view_ and changes_ must then follow.
struct ClientDataSet::Record {
  enum class Status { unmodified, inserted, modified };
  std::vector<Value> values;
  std::vector<Value> original;  // modified or deleted records: the loaded values
  Status status = Status::unmodified;
  bool deleted = false;
  bool gone = false;  // a deletion already merged: only its place in order_ is left
  std::uint64_t seq = 0;  // order of the first change, for the delta
  // Stored order as a number, so that two records compare without a search
  // and an insert takes a number between its neighbours'.
  std::uint64_t rank = 0;

  // Deletion is kept apart from status, so a record that was modified and then deleted is both,
  // and its original still holds the loaded values.
  bool changed() const { return status != Status::unmodified || deleted; }
};

namespace {

using Status = std::uint8_t;

// Room left between the ranks of neighbouring records: this many halvings
// before the ranks are numbered afresh.
constexpr std::uint64_t kRankStep = std::uint64_t{1} << 24;

// Numbering starts at one step, not at 0, to leave room ahead of the first record: the ranks are
// 16777216, 33554432 and so on. Only records listed in order get a rank.
void number_ranks(const std::vector<std::size_t>& order, auto& records) {
  for (std::size_t i = 0; i < order.size(); ++i) records[order[i]].rank = (i + 1) * kRankStep;
}

// Ids 0..n-1 in their order, for a freshly numbered set.
std::vector<std::size_t> identity_order(std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  return order;
}

// The "unchanged" marker has a meaning only inside a delta row; a stored record needs a real value
// in each field, so the marker becomes null.
std::vector<Value> absent_to_null(std::vector<Value> v) {
  for (Value& x : v)
    if (x.is_unchanged()) x = Value::null();
  return v;
}

// Folds only the letters A to Z; other bytes, such as those of accented letters, compare exactly.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// With prefix set, a has only to begin with b: "Smith" matches "Sm", but "Sm" does not match
// "Smith". The length test comes first so that the loop over b cannot run past the end of a.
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
  // Later code indexes a row's values by field number without a check, so each row must hold
  // exactly one value per field.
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
    // The position is counted from 1 because a seq of 0 marks a record without a logged change.
    std::map<std::size_t, std::pair<std::size_t, std::size_t>> entry;  // rec -> (prev, position)
    for (std::size_t k = 0; k < log->items.size(); k += 3) {
      const auto rec = static_cast<std::size_t>(log->items[k]);
      const auto prev = static_cast<std::size_t>(log->items[k + 1]);
      // A previous record of 0 is allowed and means there is none. A negative number turns into a
      // huge one in the cast and is refused here too.
      if (rec < 1 || rec > packet.rows.size() || prev > packet.rows.size() || prev == rec)
        throw PacketError("CHANGE_LOG names record " + std::to_string(rec) + " of " +
                          std::to_string(packet.rows.size()));
      // If a record is named twice, the later triple wins. The triple at k = 3 gets position 2.
      entry[rec] = {prev, k / 3 + 1};
    }
    for (std::size_t r = 1; r <= packet.rows.size(); ++r) {
      const Row& row = packet.rows[r - 1];
      // Replaced versions do not become records of their own; they are reached through the log
      // from the version that replaced them.
      const bool superseded = row.state & (rsOriginal | rsUnused);
      if (superseded) continue;
      Record rec;
      rec.values = absent_to_null(row.values);
      // Walk back to the first version of the record.
      std::size_t head = r, steps = 0;
      // Ends up as the position of the oldest log entry in the chain, so the record keeps the
      // place of its first change. With row 1 original, row 2 modified and the triple (2, 1,
      // modified), the walk from 2 ends at head 1 with first_pos 1.
      std::size_t first_pos = 0;
      for (auto it = entry.find(head); it != entry.end(); it = entry.find(head)) {
        first_pos = it->second.second;
        // The step count ends the walk when the log runs in a circle, such as 1 replacing 2 and 2
        // replacing 1.
        if (it->second.first == 0 || ++steps > packet.rows.size()) break;
        head = it->second.first;
      }
      const Row& first = packet.rows[head - 1];
      if (head == r && entry.find(r) == entry.end()) {
        rec.status = Record::Status::unmodified;
      } else if (first.state & rsInserted) {
        rec.status = Record::Status::inserted;
      } else {
        // A logged record that replaces nothing and was not inserted is what data() writes for a
        // deletion: its status stays unmodified, and the row's deleted state is applied below.
        rec.status = head == r ? Record::Status::unmodified : Record::Status::modified;
        rec.original = absent_to_null(first.values);
      }
      if (row.state & rsDeleted) {
        if (rec.status == Record::Status::inserted) continue;  // inserted, then deleted: nothing left
        rec.deleted = true;
        // A deleted record must have an original, because data(), delta() and cancel_updates() all
        // take its values from there.
        if (rec.original.empty()) rec.original = rec.values;
      }
      if (rec.changed()) rec.seq = first_pos;
      // Keeps the highest number in use, so that edits made after loading sort behind the loaded
      // changes.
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
        // An original row and the modified row right after it form one record, so the second is
        // consumed here by the extra ++i. An original row without such a successor loads as an
        // unmodified record.
        if (i + 1 < packet.rows.size() && (packet.rows[i + 1].state & rsModified)) {
          const Row& next = packet.rows[++i];
          // The modified row carries only the fields that changed; the others keep the value
          // copied from the original row.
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
      // Without a log, the order of the rows serves as the order of the changes.
      if (rec.changed()) rec.seq = ++seq;
      records.push_back(std::move(rec));
    }
  }

  // Only now replace the old contents: a bad packet leaves the set alone.
  std::optional<FilterExpression> filter;
  // The filter is compiled against the new fields before anything is replaced, because an
  // expression that does not fit them can throw.
  if (!filter_text_.empty()) filter.emplace(filter_text_, packet.fields);
  fields_ = packet.fields;
  params_ = packet.params;
  // The loaded log now lives in the records, and data() writes a fresh one; keeping the old
  // parameter would leave record numbers that no longer fit.
  std::erase_if(params_, [](const Param& p) {
    return same_name(p.name, "CHANGE_LOG") || same_name(p.name, "DATASET_DELTA");
  });
  version_major_ = packet.version_major;
  version_minor_ = packet.version_minor;
  records_ = std::move(records);
  order_ = identity_order(records_.size());
  number_ranks(order_, records_);
  merged_deletions_ = 0;
  changes_.clear();
  for (std::size_t id = 0; id < records_.size(); ++id)
    if (records_[id].changed()) changes_.insert({records_[id].seq, id});
  change_seq_ = seq;
  filter_ = std::move(filter);
  // Must be set before first() below, which throws in any other state. An edit that was open is
  // dropped along with its buffer.
  state_ = State::browse;
  buffer_.clear();
  // An index naming a field the new packet lacks is forgotten and the records stay in stored
  // order; it does not make the load fail.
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

// Writes the stored records, including hidden and deleted ones, with a log that load() can read
// back. Values still in the edit buffer are not part of it.
DataPacket ClientDataSet::data() const {
  require_active();
  DataPacket p;
  p.fields = fields_;
  p.params = params_;
  p.version_major = version_major_;
  p.version_minor = version_minor_;
  // (record number, replaced record, action) in the order of the changes.
  std::vector<std::pair<std::uint64_t, std::array<std::int64_t, 3>>> log;
  for (std::size_t id : order_) {
    const Record& r = records_[id];
    if (r.gone) continue;
    if (!r.changed()) {
      p.rows.push_back(Row{rsUnmodified, r.values});
      continue;
    }
    // Tested before the status, so a record modified and then deleted is written once, as a
    // deletion of its loaded values.
    if (r.deleted) {
      p.rows.push_back(Row{rsDeleted, r.original});
      log.push_back({r.seq, {static_cast<std::int64_t>(p.rows.size()), 0, rsDeleted}});
    } else if (r.status == Record::Status::inserted) {
      p.rows.push_back(Row{rsInserted, r.values});
      log.push_back({r.seq, {static_cast<std::int64_t>(p.rows.size()), 0, rsInserted}});
    } else {
      p.rows.push_back(Row{rsOriginal, r.original});
      // Record numbers are 1-based, so the row count just after a push is the number of that row.
      // An unmodified record followed by a modified one gives rows 1, 2 and 3 and the triple (3,
      // 2, modified).
      const auto org = static_cast<std::int64_t>(p.rows.size());
      p.rows.push_back(Row{rsModified, r.values});
      log.push_back({r.seq, {static_cast<std::int64_t>(p.rows.size()), org, rsModified}});
    }
  }
  if (!log.empty()) {
    // Rows follow the stored order but the log follows the order of the changes, since load()
    // takes a triple's position as the record's place in the delta.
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

// The filter text, the filtered flag and the index names survive closing and are applied again by
// the next load.
void ClientDataSet::close() {
  fields_.clear();
  params_.clear();
  records_.clear();
  order_.clear();
  merged_deletions_ = 0;
  changes_.clear();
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

// Splits at semicolons, trims spaces and skips empty parts: "A; B;" gives the numbers of A and B,
// and an empty text gives an empty list. An unknown name throws.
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

// Returns an id for records_, not a position in the view, and throws when no record is visible.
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

// On the last record the cursor stays where it is and only eof_ is set, so a loop must test for
// the end after each call. prior() mirrors this with bof_.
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
  // During an insert the new record exists only in the buffer, so this must come before
  // current_record(), which throws on an empty view.
  if (state_ == State::edit || state_ == State::insert) return buffer_[field];
  return records_[current_record()].values[field];
}

const Value& ClientDataSet::value(std::string_view field) const { return value(field_index(field)); }

// Reads the stored values even while the record is being edited, unlike value(), which shows the
// buffer.
const Value& ClientDataSet::value_at(std::size_t recno, std::size_t field) const {
  require_active();
  if (recno < 1 || recno > view_.size())
    throw PacketError("record number " + std::to_string(recno) + " is outside 1.." + std::to_string(view_.size()));
  if (field >= fields_.size()) throw PacketError("field number " + std::to_string(field) + " out of range");
  return records_[view_[recno - 1]].values[field];
}

// Deleted records are not in the view, so no deleted state can come up here.
RowState ClientDataSet::record_status() const {
  if (state_ == State::insert) return rsInserted;
  const Record& r = records_[current_record()];
  return r.status == Record::Status::inserted ? rsInserted
         : r.status == Record::Status::modified ? rsModified : rsUnmodified;
}

// ---- editing ---------------------------------------------------------------

void ClientDataSet::edit() {
  require_browse("edit");
  // Edits go to a copy; the stored record is untouched until post(), so cancel() only has to drop
  // the buffer.
  buffer_ = records_[current_record()].values;
  state_ = State::edit;
}

void ClientDataSet::insert() {
  require_browse("insert");
  buffer_.assign(fields_.size(), Value::null());
  // Stored position: before the current record, or at the end.
  insert_before_.reset();
  // Remembers the id, not the position in the view, because under an index the view order differs
  // from the stored order. post() looks up the stored position from it.
  if (!view_.empty()) insert_before_ = view_[cursor_];
  state_ = State::insert;
}

void ClientDataSet::append() {
  require_browse("append");
  buffer_.assign(fields_.size(), Value::null());
  insert_before_.reset();
  state_ = State::insert;
}

void ClientDataSet::set_value(std::size_t field, Value v) {
  require_active();
  if (state_ != State::edit && state_ != State::insert)
    throw PacketError("set_value: call edit, insert or append first");
  if (field >= fields_.size()) throw PacketError("field number " + std::to_string(field) + " out of range");
  if (v.is_unchanged()) throw PacketError("set_value: \"unchanged\" is not a value");
  // The value is brought to the field's kind on entry, so post() can store the buffer as it is.
  buffer_[field] = coerce_value(fields_[field], std::move(v));
}

void ClientDataSet::set_value(std::string_view field, Value v) { set_value(field_index(field), std::move(v)); }

void ClientDataSet::post() {
  require_active();
  if (state_ == State::edit) {
    const std::size_t id = current_record();
    Record& r = records_[id];
    // Only a change of an index field can move the record in the view.
    const bool moves = std::any_of(index_fields_.begin(), index_fields_.end(),
                                   [&](std::size_t f) { return compare_values(buffer_[f], r.values[f]) != 0; });
    // Posting a buffer equal to the record logs no change.
    if (buffer_ != r.values) {
      if (r.status == Record::Status::unmodified) {
        // Only the first modification saves the original; later posts must keep the loaded values,
        // which delta() compares against.
        r.original = r.values;
        r.status = Record::Status::modified;
      }
      note_change(id);
      r.values = std::move(buffer_);
    }
    buffer_.clear();
    state_ = State::browse;
    if (!visible(r)) {
      // The changed record no longer passes the filter. The cursor goes to the record that
      // followed it, or to the last one if there was none.
      view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(cursor_));
      cursor_ = view_.empty() ? 0 : std::min(cursor_, view_.size() - 1);
    } else if (moves) {
      // The record is taken out first because the binary search in insert_into_view needs the rest
      // of the view to be in order.
      view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(cursor_));
      cursor_ = insert_into_view(id);
    }
  } else if (state_ == State::insert) {
    const std::size_t position = insert_before_ ? stored_position(*insert_before_) : order_.size();
    Record r;
    r.values = std::move(buffer_);
    r.status = Record::Status::inserted;
    // Must run before the record enters order_, as it reads the ranks of the neighbours at that
    // position, and may renumber them.
    r.rank = rank_before(position);
    const std::size_t id = records_.size();
    records_.push_back(std::move(r));
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(position), id);
    note_change(id);
    buffer_.clear();
    state_ = State::browse;
    // If the filter hides the new record, it is stored all the same and the cursor stays where it
    // was.
    if (visible(records_[id])) cursor_ = insert_into_view(id);
  } else {
    throw PacketError("post: nothing is being edited");
  }
  bof_ = eof_ = view_.empty();
}

void ClientDataSet::cancel() {
  require_active();
  buffer_.clear();
  state_ = State::browse;
}

void ClientDataSet::remove() {
  require_browse("remove");
  const std::size_t id = current_record();
  Record& r = records_[id];
  if (r.status == Record::Status::inserted) {
    // Never in the file: it leaves no trace; its slot waits for renumbering.
    changes_.erase({r.seq, id});
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(stored_position(id)));
    r = Record{};
    r.gone = true;
  } else {
    // A modified record already has its loaded values in original; overwriting them would put the
    // edited ones into the delta.
    if (r.status == Record::Status::unmodified) r.original = r.values;
    r.deleted = true;
    note_change(id);
  }
  view_.erase(view_.begin() + static_cast<std::ptrdiff_t>(cursor_));
  // In a view of three records, removing the last leaves two and moves the cursor from 2 to 1;
  // removing an earlier one leaves it on the successor.
  cursor_ = view_.empty() ? 0 : std::min(cursor_, view_.size() - 1);
  bof_ = eof_ = view_.empty();
}

// ---- change log --------------------------------------------------------------

std::size_t ClientDataSet::change_count() const { return changes_.size(); }

// The first change of a record gives it its place in the delta.
void ClientDataSet::note_change(std::size_t id) {
  Record& r = records_[id];
  // A record already in the log keeps its number, so it has one entry in changes_ however often it
  // is edited.
  if (r.seq != 0) return;
  r.seq = ++change_seq_;
  changes_.insert({r.seq, id});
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
  // The set is ordered by seq first, so the rows come out in the order in which the records were
  // first changed.
  for (const auto& [seq, id] : changes_) {
    const Record* r = &records_[id];
    // A record edited back to what it was has nothing to send.
    if (!r->deleted && r->status == Record::Status::modified && r->values == r->original) continue;
    if (r->deleted) {
      d.rows.push_back(Row{rsDeleted, r->original});
    } else if (r->status == Record::Status::inserted) {
      d.rows.push_back(Row{rsInserted, r->values});
    } else {
      d.rows.push_back(Row{rsOriginal, r->original});
      Row m{rsModified, {}};
      m.values.reserve(fields_.size());
      // Fields equal to the original are sent as "unchanged"; the original row ahead of this one
      // carries their values.
      for (std::size_t k = 0; k < fields_.size(); ++k)
        m.values.push_back(r->values[k] == r->original[k] ? Value::unchanged() : r->values[k]);
      d.rows.push_back(std::move(m));
    }
  }
  return d;
}

void ClientDataSet::merge_change_log() {
  require_browse("merge_change_log");
  // The view holds no deleted record and its order does not depend on the
  // change state: only the changed records need a visit.
  for (const auto& [seq, id] : changes_) {
    Record& r = records_[id];
    if (r.deleted) {
      // The emptied record stays in order_, where stored_position() searches by rank; a rank of 0
      // in the middle would break the ascending order.
      const std::uint64_t rank = r.rank;  // still orders the searches of order_
      r = Record{};
      r.rank = rank;
      r.gone = true;
      ++merged_deletions_;
    }
    r.status = Record::Status::unmodified;
    r.original.clear();
    r.seq = 0;
  }
  changes_.clear();
  change_seq_ = 0;
  drop_merged_deletions();
  bof_ = eof_ = view_.empty();
}

// Renumbers the set without the records that are gone once they are more
// than half of it, so deleting costs the same per record on average. Called
// with an empty change log.
void ClientDataSet::drop_merged_deletions() {
  // Slots of inserted records that were removed have already left order_, so records_.size() -
  // live counts those and the merged deletions. With 10 slots, 5 live records stay as they are,
  // while 4 trigger the renumbering.
  const std::size_t live = order_.size() - merged_deletions_;
  if (records_.size() - live <= live) return;
  std::vector<std::size_t> new_id(records_.size(), 0);
  std::vector<Record> kept;
  kept.reserve(live);
  for (std::size_t id : order_) {
    if (records_[id].gone) continue;
    new_id[id] = kept.size();
    // Ranks move along with the records and still ascend, so they need no new numbering.
    kept.push_back(std::move(records_[id]));
  }
  // The view keeps its order and its cursor; only the ids in it are translated.
  for (std::size_t& id : view_) id = new_id[id];
  records_ = std::move(kept);
  order_ = identity_order(records_.size());
  merged_deletions_ = 0;
}

void ClientDataSet::cancel_updates() {
  require_browse("cancel_updates");
  std::vector<Record> kept;
  for (std::size_t id : order_) {
    Record& r = records_[id];
    // Inserted records vanish here, while deleted ones come back at their old place with their
    // loaded values.
    if (r.gone || r.status == Record::Status::inserted) continue;
    if (r.changed()) r.values = std::move(r.original);
    r.status = Record::Status::unmodified;
    r.deleted = false;
    r.original.clear();
    r.seq = 0;
    kept.push_back(std::move(r));
  }
  records_ = std::move(kept);
  order_ = identity_order(records_.size());
  // The ids have changed, so ranks, change log and view are all built anew from the remaining
  // records.
  number_ranks(order_, records_);
  merged_deletions_ = 0;
  changes_.clear();
  change_seq_ = 0;
  rebuild_view(std::nullopt);
  first();
}

// ---- filter, order, locate -----------------------------------------------

void ClientDataSet::set_filter(std::string text) {
  if (state_ != State::inactive) require_browse("set_filter");
  std::optional<FilterExpression> f;
  // Compiled before any member changes, so a bad expression leaves the old filter in force. On a
  // closed set only the text is kept, and load() compiles it.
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
  // Parsed before the names are stored, so an unknown field throws with the old order still in
  // place.
  if (active()) index_fields_ = parse_field_list(names);
  index_names_ = std::move(names);
  if (active()) {
    rebuild_view(std::nullopt);
    first();
  }
}

bool ClientDataSet::visible(const Record& r) const {
  // Deleted records are hidden whatever the filter says; the filter counts only when it is both
  // set and switched on.
  if (r.deleted || r.gone) return false;
  return !(filtered_ && filter_) || filter_->matches(r.values);
}

void ClientDataSet::rebuild_view(std::optional<std::size_t> keep_record) {
  view_.clear();
  for (std::size_t id : order_)
    if (visible(records_[id])) view_.push_back(id);
  // Without index fields the view is already in stored order, which is also the order view_less
  // gives by rank, so insert_into_view works in both cases.
  if (!index_fields_.empty())
    std::sort(view_.begin(), view_.end(), [&](std::size_t a, std::size_t b) { return view_less(a, b); });
  const std::size_t old = cursor_;
  cursor_ = view_.empty() ? 0 : std::min(old, view_.size() - 1);
  if (keep_record) {
    const auto it = std::find(view_.begin(), view_.end(), *keep_record);
    if (it != view_.end()) cursor_ = static_cast<std::size_t>(it - view_.begin());
  }
  bof_ = eof_ = view_.empty();
}

// The index fields, then stored order: the order a stable sort of the
// stored records gives, as a strict order that a binary search can use.
bool ClientDataSet::view_less(std::size_t a, std::size_t b) const {
  const Record& x = records_[a];
  const Record& y = records_[b];
  for (std::size_t f : index_fields_) {
    const int c = compare_values(x.values[f], y.values[f]);
    if (c != 0) return c < 0;
  }
  return x.rank < y.rank;
}

// Needs the record's final values and rank in records_ and the id absent from the view; returns
// the new position for the cursor.
std::size_t ClientDataSet::insert_into_view(std::size_t id) {
  const auto at = std::lower_bound(view_.begin(), view_.end(), id,
                                   [&](std::size_t a, std::size_t b) { return view_less(a, b); });
  const auto placed = view_.insert(at, id);
  return static_cast<std::size_t>(placed - view_.begin());
}

// Finds the position by binary search, which relies on ranks ascending along order_.
std::size_t ClientDataSet::stored_position(std::size_t id) const {
  const std::uint64_t rank = records_[id].rank;
  const auto at = std::lower_bound(order_.begin(), order_.end(), rank,
                                   [&](std::size_t a, std::uint64_t r) { return records_[a].rank < r; });
  return static_cast<std::size_t>(at - order_.begin());
}

// A rank between the records at position - 1 and position of order_.
std::uint64_t ClientDataSet::rank_before(std::size_t position) {
  // At the front the lower bound is 0. At the end the upper bound is two steps above the last
  // rank, so appending yields exactly one step more than that rank.
  auto bounds = [&] {
    const std::uint64_t low = position > 0 ? records_[order_[position - 1]].rank : 0;
    const std::uint64_t high = position < order_.size() ? records_[order_[position]].rank : low + 2 * kRankStep;
    return std::pair{low, high};
  };
  auto [low, high] = bounds();
  // No whole number fits between the neighbours. Inserting before the same record over and over
  // halves a fresh gap of 2^24 down to 1 in 24 inserts; the next one renumbers the set and reads
  // the bounds again.
  if (high - low < 2) {
    number_ranks(order_, records_);
    std::tie(low, high) = bounds();
  }
  return low + (high - low) / 2;
}

// Searches the view from its first record, whatever the current one is, so hidden records are not
// found. A miss returns false and leaves the cursor alone.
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
      // A value that does not convert is compared as it was given instead of ending the search
      // with an error.
      want.push_back(values[k]);
    }
  }
  for (std::size_t pos = 0; pos < view_.size(); ++pos) {
    const Record& r = records_[view_[pos]];
    bool match = true;
    for (std::size_t k = 0; k < fields.size() && match; ++k) {
      const Value& have = r.values[fields[k]];
      const Value& w = want[k];
      // Null matches only null, and is settled here before the text comparison reads both values.
      // The search options apply to text alone.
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
