/*
 * Keeps the grid's rows in step with an import buffer: setting a buffer and posting a record both
 * end in reload(), which refreshes the buffer's row order inside a model reset.
 */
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
  // A refusal returns before post().
  if (auto refused = ImportBuffer::cdsQtXxjBeforePost(d)) return QString::fromStdString(*refused);
  d.post();
  reload();
  return std::nullopt;
}

}  // namespace lh::ratebook::ui
