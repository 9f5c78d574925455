#pragma once
// The grid's model over the open price file: the record set's client data
// set in its view's order, so a file of any size shows at once.
//
// A post in a sorted view can move the posted record to another row. The
// grid is told of that move only once the event that caused the post (a
// key, a click) has been handled: until then the rows keep their old
// places, so what that event selects or opens an editor on is the record
// it was shown on; then the rows move, and the view's current cell, its
// selection and any open editor move with their records.

#include <optional>
#include <vector>

#include "ratebook/core/record_set.h"
#include "ratebook/ui/data_set_table_model.h"

namespace lh::ratebook::ui {

class PriceTableModel : public DataSetTableModel {
  Q_OBJECT
public:
  explicit PriceTableModel(RecordSet& records, QObject* parent = nullptr);

  // Call after the record set was filled, closed, sorted or changed in
  // shape (delete, append, a dropped insert).
  void reload();
  // Call after the record under edit on grid row `editedRow` was posted:
  // repaints that row, or moves it where the sort puts it.
  void posted(int editedRow);
  // Moves the rows of a post now rather than after the current event.
  void settle();

  std::size_t fieldOf(int column) const override { return fields_.at(static_cast<std::size_t>(column)); }
  // The record (1-based number in the record set's view) a grid row shows,
  // and the row of a record.
  std::size_t recordOfRow(int row) const { return recnoOf(static_cast<std::size_t>(row)); }
  int rowOfRecord(std::size_t recno) const { return static_cast<int>(rowOf(recno)); }

protected:
  packet::ClientDataSet* dataSet() const override { return records_.active() ? &records_.data() : nullptr; }
  std::span<const GridColumn> gridColumns() const override { return columns_; }
  std::size_t recordRows() const override { return records_.data().record_count(); }
  std::size_t recnoOf(std::size_t row) const override;
  std::size_t rowOf(std::size_t recno) const override;
  bool editable() const override { return records_.writable(); }

private:
  // A posted record that left grid row `from` for view row `to`; the rows
  // between have not yet been told.
  struct PendingMove {
    std::size_t from, to;
    std::size_t shownToView(std::size_t row) const;
    std::size_t viewToShown(std::size_t row) const;
  };

  RecordSet& records_;
  // Taken at each reload, so the views' shape changes only with a reset.
  std::span<const GridColumn> columns_;
  std::vector<std::size_t> fields_;  // data set field of each grid column
  int shownRows_ = 0;                // rows the views were last told of
  std::optional<PendingMove> pending_;
};

}  // namespace lh::ratebook::ui
