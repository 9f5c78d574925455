#pragma once
// The client data set: a packet loaded into memory, with a cursor, editing
// with a change log, the delta of those changes, filters, ordering and
// files.
//
// Records are kept in stored order; the view that navigation walks is the
// stored order filtered by the active filter and ordered by the index field
// names. Field names are matched without case. Posting or deleting one
// record, the delta and merging the change log do not walk the other
// records: the view is updated in place and only changed records are
// visited.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/packet/data_packet.h"
#include "platform/packet/filter_expression.h"
#include "platform/packet/packet_file.h"

namespace lh::packet {

class ClientDataSet {
public:
  enum class State { inactive, browse, edit, insert };

  ClientDataSet();
  ~ClientDataSet();

  // Loading replaces whatever was there. A packet that carries a change log
  // (CHANGE_LOG, or row states of a delta) keeps its pending changes.
  void load(const DataPacket& packet);
  void load(std::span<const std::uint8_t> bytes);  // binary or XML
  void load_file(const std::filesystem::path& file);
  // The current data with pending changes as a saved data set holds them.
  DataPacket data() const;
  void save_file(const std::filesystem::path& file, PacketFormat format) const;
  void close();

  State state() const { return state_; }
  bool active() const { return state_ != State::inactive; }
  const std::vector<FieldDef>& fields() const { return fields_; }
  // Throws PacketError for an unknown name.
  std::size_t field_index(std::string_view name) const;

  // Navigation over the view. recno() is 1-based, 0 when the view is empty.
  std::size_t record_count() const { return view_.size(); }
  std::size_t recno() const { return view_.empty() ? 0 : cursor_ + 1; }
  bool bof() const { return bof_; }
  bool eof() const { return eof_; }
  void first();
  void last();
  void next();
  void prior();
  void move_to(std::size_t recno);

  // Values of the current record (the edit buffer while editing).
  const Value& value(std::size_t field) const;
  const Value& value(std::string_view field) const;
  // A value of any record of the view (1-based), without moving the cursor:
  // what a grid model reads.
  const Value& value_at(std::size_t recno, std::size_t field) const;
  // Status of the current record: rsUnmodified, rsInserted or rsModified.
  RowState record_status() const;

  // Editing. set_value needs edit or insert state; post() ends it.
  void edit();
  void insert();  // a new record at the cursor
  void append();  // a new record at the end
  void set_value(std::size_t field, Value v);
  void set_value(std::string_view field, Value v);
  void post();
  void cancel();
  void remove();  // deletes the current record

  // The change log.
  std::size_t change_count() const;
  // The pending changes as a delta packet: inserted rows (state 4), deleted
  // rows with their original values (2), modified rows as the original (1)
  // followed by the changed fields (8). Field parameters marked roundtrip
  // are kept; DATASET_DELTA marks it.
  DataPacket delta() const;
  // Makes the pending changes the new original data (after a successful
  // apply).
  void merge_change_log();
  // Drops every pending change.
  void cancel_updates();

  // Filter in the platform's syntax; takes effect while filtered() is true.
  void set_filter(std::string text);
  const std::string& filter() const { return filter_text_; }
  void set_filtered(bool on);
  bool filtered() const { return filtered_; }
  // Orders the view by "A;B;C" ascending; "" restores stored order.
  void set_index_field_names(std::string names);
  const std::string& index_field_names() const { return index_names_; }

  struct LocateOptions {
    bool case_insensitive = false;
    bool partial_key = false;  // text values match by prefix
  };
  // Moves to the first record of the view whose fields ("A;B") equal the
  // values; returns false and stays put when there is none.
  bool locate(std::string_view field_names, const std::vector<Value>& values,
              LocateOptions options);
  bool locate(std::string_view field_names, const std::vector<Value>& values) {
    return locate(field_names, values, LocateOptions{});
  }

private:
  struct Record;
  void require_active() const;
  void require_browse(const char* what) const;
  std::size_t current_record() const;
  void rebuild_view(std::optional<std::size_t> keep_record);
  bool visible(const Record& r) const;
  std::vector<std::size_t> parse_field_list(std::string_view names) const;
  // The view is kept in the order view_less gives, so one changed record
  // moves to its place by a binary search instead of a rebuild.
  bool view_less(std::size_t a, std::size_t b) const;
  std::size_t insert_into_view(std::size_t record);
  std::size_t stored_position(std::size_t record) const;
  std::uint64_t rank_before(std::size_t position);
  void note_change(std::size_t record);
  void drop_merged_deletions();

  std::vector<FieldDef> fields_;
  std::vector<Param> params_;
  std::uint16_t version_major_ = 1, version_minor_ = 0;
  // Records by id. An id stays valid until the whole set is renumbered
  // (load, cancel_updates, dropping merged deletions).
  std::vector<Record> records_;
  std::vector<std::size_t> order_;  // ids in stored order, pending deletions too
  std::size_t merged_deletions_ = 0;  // entries of order_ that are gone for good
  std::vector<std::size_t> view_;  // ids in view order
  // The changed records as (change sequence, id): the delta in its order.
  std::set<std::pair<std::uint64_t, std::size_t>> changes_;
  std::size_t cursor_ = 0;
  bool bof_ = true, eof_ = true;
  State state_ = State::inactive;
  std::vector<Value> buffer_;  // edit / insert buffer
  std::optional<std::size_t> insert_before_;  // id an insert goes before; none: the end
  std::uint64_t change_seq_ = 0;
  std::string filter_text_;
  std::optional<FilterExpression> filter_;
  bool filtered_ = false;
  std::string index_names_;
  std::vector<std::size_t> index_fields_;
};

}  // namespace lh::packet
