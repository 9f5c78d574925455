#pragma once
// What a paste of a block of cells into the grid changes: the block's
// rows go onto the view's rows from the current cell on, each cell
// converted by its column's rules, existing records changed and rows past
// the end added. Every row is checked before anything is changed; the
// first fault refuses the whole paste, naming its row and column.

#include <cstddef>
#include <optional>
#include <string>

#include "ratebook/core/cell_block.h"
#include "ratebook/core/record_changes.h"
#include "ratebook/core/record_set.h"

namespace lh::ratebook {

struct PasteRefusal {
  enum class Kind {
    not_integer,
    not_number,
    too_long,          // longer than its column (limit)
    past_last_column,  // the block reaches beyond the grid's last column
    code_empty,
    name_empty,
    duplicate_key,
  };
  Kind kind;
  std::size_t row;     // in the block, 0-based
  std::size_t column;  // the grid column, 0-based
  std::u16string text; // the cell as pasted
  int limit = 0;       // too_long: the column's size in characters
};

struct PastePlan {
  ChangeBatch batch;  // only records that change; empty when none does
  std::optional<PasteRefusal> refusal;
  std::size_t added = 0;  // records past the end
};

// `first_row` is a view row (rows from record_count() on are new records),
// `first_column` a grid column of the record set's layout.
PastePlan plan_paste(const RecordSet& records, const CellBlock& block, std::size_t first_row, std::size_t first_column);

}  // namespace lh::ratebook
