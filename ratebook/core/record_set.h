#pragma once
// The records of the open price file held in memory: the client data set,
// filled by the provider from "信息表" and written back through the Jet
// resolver after every post and every delete (write-through), with the
// record rules checked before a post.
//
// A write-through applies the whole change log at once or nothing of it:
// when it fails the change log stays as it was (the grid keeps showing the
// changes, marked unsaved) and the next post or delete tries it again, so
// the file never holds half of a change log that the record set still
// believes unsaved.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jet/resolver/jet_resolver.h"
#include "platform/packet/client_data_set.h"
#include "platform/packet/provider.h"
#include "ratebook/core/price_file.h"

namespace lh::ratebook {

enum class PostResult {
  posted,         // in the record set and in the file
  not_editing,    // nothing was being edited or inserted
  code_empty,     // refused, the record stays under edit
  name_empty,     // refused, the record stays under edit
  duplicate_key,  // refused, the record stays under edit
  write_failed,   // in the record set, not yet in the file (see write_error)
};

enum class SortOrder { none, ascending, descending };

// The record rules' tests of a value: empty (no value, or an empty text),
// and blank as trimming sees it (control characters and spaces, the
// ideographic space of Chinese input included).
bool is_blank_char(char16_t c);
bool is_empty_value(const packet::Value& v);
bool is_blank_value(const packet::Value& v);

class RecordSet {
public:
  // Reads every record of the file's table. Throws (engine or packet error)
  // and leaves the record set closed when that fails.
  void fill(PriceFile& file);
  void close();
  bool active() const { return data_.active(); }
  Layout layout() const { return layout_; }
  bool writable() const { return file_ && file_->writable(); }

  // What the grid reads and edits.
  packet::ClientDataSet& data() { return data_; }
  const packet::ClientDataSet& data() const { return data_; }
  std::size_t field(std::string_view name) const { return data_.field_index(name); }
  bool editing() const;

  // Ends the edit or insert of the current record: record rules, key
  // uniqueness, then the write-through.
  PostResult post();
  // Deletes the records of the view (1-based numbers) and writes through.
  // Returns false when the write-through failed.
  bool remove(std::vector<std::size_t> recnos);
  // Applies the change log to the file; false (with write_error()) when that
  // fails, the change log kept.
  bool write_through();
  const std::string& write_error() const { return write_error_; }
  // Changes the record set holds that the file does not (as of the last
  // write-through: every post and delete runs one).
  std::size_t unsaved_changes() const { return unsaved_; }

  // Orders the view by one field (the file's order when none); view row
  // `row` (0-based) is then record recno_of(row). Returns where the record
  // `keep` (a record number before the sort, 0 for none) is in the new
  // order, 0 for none.
  std::size_t sort(std::string_view field, SortOrder order, std::size_t keep = 0);
  SortOrder sort_order() const { return sort_order_; }
  const std::string& sort_field() const { return sort_field_; }
  std::size_t recno_of(std::size_t row) const;
  std::size_t row_of(std::size_t recno) const;

private:
  bool key_taken() const;

  packet::ClientDataSet data_;
  packet::Provider provider_;
  PriceFile* file_ = nullptr;
  // One resolver for the open file, so what it learns of the table lasts.
  std::optional<jet::JetResolver> resolver_;
  Layout layout_ = Layout::normal;
  std::string write_error_;
  std::size_t unsaved_ = 0;
  SortOrder sort_order_ = SortOrder::none;
  std::string sort_field_;
};

}  // namespace lh::ratebook
