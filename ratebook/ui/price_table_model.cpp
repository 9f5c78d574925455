#include "ratebook/ui/price_table_model.h"

#include <QTimer>

namespace lh::ratebook::ui {

PriceTableModel::PriceTableModel(RecordSet& records, QObject* parent) : DataSetTableModel(parent), records_(records) {}

// The record left `from` and was put in at `to`: the rows between moved by one.
std::size_t PriceTableModel::PendingMove::shownToView(std::size_t row) const {
  if (row == from) return to;
  const std::size_t without = row > from ? row - 1 : row;
  return without >= to ? without + 1 : without;
}

std::size_t PriceTableModel::PendingMove::viewToShown(std::size_t row) const {
  if (row == to) return from;
  const std::size_t without = row > to ? row - 1 : row;
  return without >= from ? without + 1 : without;
}

std::size_t PriceTableModel::recnoOf(std::size_t row) const {
  return records_.recno_of(pending_ ? pending_->shownToView(row) : row);
}

std::size_t PriceTableModel::rowOf(std::size_t recno) const {
  const std::size_t row = records_.row_of(recno);
  return pending_ ? pending_->viewToShown(row) : row;
}

void PriceTableModel::posted(int editedRow) {
  settle();
  const auto from = static_cast<std::size_t>(editedRow);
  const std::size_t to = records_.row_of(records_.data().recno());
  if (to != from) {
    pending_ = PendingMove{from, to};
    QTimer::singleShot(0, this, &PriceTableModel::settle);
  }
  // Only the posted row changed: repaint it, not the page (its row
  // indicator follows, see PriceGrid::dataChanged).
  emit dataChanged(index(editedRow, 0), index(editedRow, columnCount() - 1));
}

void PriceTableModel::settle() {
  if (!pending_) return;
  const PendingMove move = *pending_;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& i : before)
    after.push_back(index(static_cast<int>(move.shownToView(static_cast<std::size_t>(i.row()))), i.column()));
  pending_.reset();
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void PriceTableModel::reload() {
  settle();
  std::span<const GridColumn> columns;
  std::vector<std::size_t> fields;
  if (records_.active()) {
    columns = grid_columns(records_.layout());
    for (const GridColumn& c : columns) fields.push_back(records_.field(c.field));
  }
  const int rows = rowCount();
  // Same shape (a new order, a dropped edit): repaint what is there, so the
  // grid keeps its place without a reset of its 100 000 rows.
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
