#pragma once
// Changes of many records at once, as one unit: a paste, or the undo and
// redo of any posted change. Each change names a record by its whole row
// before the change and gives the whole row after it (no row before: an
// added record; none after: a deleted one), so a change can be turned
// round and applied again later, whatever happened to the view's order.
//
// A batch is checked whole against the record rules before anything is
// changed, then applied to the record set and written through to the file
// in one go, with one flush of the file at the end.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/packet/value.h"
#include "ratebook/core/price_file.h"
#include "ratebook/core/record_set.h"

namespace lh::ratebook {

// Every field of the record set, in its field order.
using RecordRow = std::vector<packet::Value>;

struct RecordChange {
  std::optional<RecordRow> before;
  std::optional<RecordRow> after;
};
using ChangeBatch = std::vector<RecordChange>;

// The batch that takes the record set back: before and after swapped, in
// reverse order.
ChangeBatch inverse(const ChangeBatch& batch);

// The row of view record `recno` (1-based).
RecordRow row_at(const RecordSet& records, std::size_t recno);
// The deletion of the view records `recnos`, as a batch.
ChangeBatch deletion_of(const RecordSet& records, const std::vector<std::size_t>& recnos);

struct ChangeRefusal {
  enum class Kind {
    record_gone,    // no record holds the row before the change any more
    code_empty,     // the record rules: Code required
    name_empty,     //   Name not blank
    duplicate_key,  //   the key unique
  };
  Kind kind;
  std::size_t change;  // index into the batch
  std::string field;   // the field at fault
};

// Whether the record set takes the batch as a whole. An edit that keeps
// its record's key is not checked for the key again, as a post is not.
std::optional<ChangeRefusal> check_changes(const RecordSet& records, const ChangeBatch& batch);

struct ApplyOutcome {
  std::optional<ChangeRefusal> refusal;  // set: nothing was changed
  bool written = true;                   // false: in the record set, not (surely) in the file
  std::string error;                     // why not written
  std::size_t first_recno = 0;           // the record of the first change's row after it, 0 when deleted
};

// Checks the batch, then applies it to the record set and writes it
// through. Added records go to the end of the file's order. The file is
// flushed once for the whole batch rather than once for every row.
ApplyOutcome apply_changes(RecordSet& records, PriceFile* file, const ChangeBatch& batch);

}  // namespace lh::ratebook
