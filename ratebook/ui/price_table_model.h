#pragma once
// The grid's model over the open price file: the record set's client data
// set in its view's order, so a file of any size shows at once.

#include <vector>

#include "ratebook/core/record_set.h"
#include "ratebook/ui/data_set_table_model.h"

namespace lh::ratebook::ui {

class PriceTableModel : public DataSetTableModel {
  Q_OBJECT
public:
  explicit PriceTableModel(RecordSet& records, QObject* parent = nullptr);

  // Call after the record set was filled, closed, sorted or changed in
  // shape (post, delete, append).
  void reload();

  std::size_t fieldOf(int column) const override { return fields_.at(static_cast<std::size_t>(column)); }

protected:
  packet::ClientDataSet* dataSet() const override { return records_.active() ? &records_.data() : nullptr; }
  std::span<const GridColumn> gridColumns() const override { return columns_; }
  std::size_t recordRows() const override { return records_.data().record_count(); }
  std::size_t recnoOf(std::size_t row) const override { return records_.recno_of(row); }
  std::size_t rowOf(std::size_t recno) const override { return records_.row_of(recno); }
  bool editable() const override { return records_.writable(); }

private:
  RecordSet& records_;
  // Taken at each reload, so the views' shape changes only with a reset.
  std::span<const GridColumn> columns_;
  std::vector<std::size_t> fields_;  // data set field of each grid column
  int shownRows_ = 0;                // rows the views were last told of
};

}  // namespace lh::ratebook::ui
