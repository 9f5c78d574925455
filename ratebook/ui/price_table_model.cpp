#include "ratebook/ui/price_table_model.h"

namespace lh::ratebook::ui {

PriceTableModel::PriceTableModel(RecordSet& records, QObject* parent) : DataSetTableModel(parent), records_(records) {}

void PriceTableModel::reload() {
  std::span<const GridColumn> columns;
  std::vector<std::size_t> fields;
  if (records_.active()) {
    columns = grid_columns(records_.layout());
    for (const GridColumn& c : columns) fields.push_back(records_.field(c.field));
  }
  const int rows = rowCount();
  // Same shape (a post of an edit, a new order): repaint what is there, so
  // the grid keeps its place without a reset of its 100 000 rows.
  const bool same_columns = columns.data() == columns_.data() && columns.size() == columns_.size();
  if (same_columns && fields == fields_ && rows == shownRows_ && rows > 0 && !fields.empty()) {
    emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, 0, rows - 1);
    return;
  }
  beginResetModel();
  columns_ = columns;
  fields_ = std::move(fields);
  shownRows_ = rows;
  if (!records_.active()) clearSortMarker();
  endResetModel();
}

}  // namespace lh::ratebook::ui
