#include "ratebook/ui/import_buffer_model.h"

namespace lh::ratebook::ui {

void ImportBufferModel::setBuffer(ImportBuffer* buffer) {
  buffer_ = buffer;
  reload();
}

void ImportBufferModel::reload() {
  beginResetModel();
  if (buffer_) buffer_->refresh_order();
  if (!buffer_ || buffer_->sort_order() == SortOrder::none) clearSortMarker();
  endResetModel();
}

std::optional<QString> ImportBufferModel::post() {
  if (!buffer_ || editingRow() < 0) return std::nullopt;
  auto& d = buffer_->cdsQtXxj();
  if (auto refused = ImportBuffer::cdsQtXxjBeforePost(d)) return QString::fromStdString(*refused);
  const int row = editingRow(), rows = rowCount();
  d.post();
  buffer_->refresh_order();
  // A record that keeps its row is repainted, so the grid keeps its current
  // cell (leaving the row is what posted it, often); one the sort moves
  // reloads the grid.
  if (rowCount() == rows && static_cast<int>(rowOf(d.recno())) == row) {
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
  } else {
    reload();
  }
  return std::nullopt;
}

}  // namespace lh::ratebook::ui
