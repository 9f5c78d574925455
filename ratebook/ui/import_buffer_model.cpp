#include "ratebook/ui/import_buffer_model.h"


#include "ratebook/core/jet_helpers.h"
#include "ratebook/ui/messages.h"
#include "ratebook/ui/price_table_model.h"
#include "ratebook/ui/sort_marker.h"

namespace lh::ratebook::ui {

using packet::Value;
using State = packet::ClientDataSet::State;

void ImportBufferModel::setBuffer(ImportBuffer* buffer) {
  buffer_ = buffer;
  reload();
}

void ImportBufferModel::reload() {
  beginResetModel();
  if (buffer_) buffer_->refresh_order();
  if (!buffer_ || buffer_->sort_order() == SortOrder::none) {
    sortColumn_ = -1;
    sortOrder_ = SortOrder::none;
  }
  endResetModel();
}

int ImportBufferModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !buffer_ || !buffer_->is_open()) return 0;
  const auto n = static_cast<int>(buffer_->row_count());
  return buffer_->cdsQtXxj().state() == State::insert ? n + 1 : n;
}

int ImportBufferModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(ImportBuffer::grid_columns().size());
}

std::size_t ImportBufferModel::fieldOf(int column) const {
  return buffer_->cdsQtXxj().field_index(gridColumn(column).field);
}

int ImportBufferModel::columnOf(std::string_view field) const {
  for (int c = 0; c < columnCount(); ++c)
    if (gridColumn(c).field == field) return c;
  return -1;
}

int ImportBufferModel::editingRow() const {
  if (!buffer_ || !buffer_->is_open()) return -1;
  const auto& d = buffer_->cdsQtXxj();
  if (d.state() == State::insert) return static_cast<int>(buffer_->row_count());
  if (d.state() == State::edit) return static_cast<int>(buffer_->row_of(d.recno()));
  return -1;
}

const Value& ImportBufferModel::valueAt(int row, std::size_t field) const {
  if (row == editingRow()) return buffer_->cdsQtXxj().value(field);
  return buffer_->cdsQtXxj().value_at(buffer_->recno_of(static_cast<std::size_t>(row)), field);
}

QVariant ImportBufferModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return displayText(valueAt(index.row(), fieldOf(index.column())));
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignVCenter | (gridColumn(index.column()).left_aligned ? Qt::AlignLeft : Qt::AlignRight));
    default: return {};
  }
}

QVariant ImportBufferModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical) {
    if (role == Qt::DisplayRole) return section == editingRow() ? QStringLiteral("✎") : QString::number(section + 1);
    return {};
  }
  if (section < 0 || section >= columnCount()) return {};
  const bool marked = section == sortColumn_ && sortOrder_ != SortOrder::none;
  switch (role) {
    case Qt::DisplayRole: {
      const std::string_view t = gridColumn(section).title;
      return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
    }
    default: return sortMarkerStyle(role, marked, sortOrder_);
  }
}

Qt::ItemFlags ImportBufferModel::flags(const QModelIndex& index) const {
  return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

void ImportBufferModel::setSortMarker(int column, SortOrder order) {
  sortColumn_ = order == SortOrder::none ? -1 : column;
  sortOrder_ = order;
  emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

bool ImportBufferModel::beginEdit(int row) {
  const int editing = editingRow();
  if (editing == row) return true;
  if (editing >= 0 && !(postHandler_ && postHandler_())) return false;
  if (row >= rowCount()) return false;
  auto& d = buffer_->cdsQtXxj();
  d.move_to(buffer_->recno_of(static_cast<std::size_t>(row)));
  d.edit();
  emit headerDataChanged(Qt::Vertical, row, row);
  return true;
}

bool ImportBufferModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || !buffer_) return false;
  const packet::FieldDef& field = buffer_->cdsQtXxj().fields()[fieldOf(index.column())];
  const QString typed = value.toString(), trimmed = typed.trimmed();
  Value v;
  if (field.type() == packet::FieldType::ftInteger) {
    if (!trimmed.isEmpty() && !IsInteger(typed.toStdString())) {
      if (refusalHandler_) refusalHandler_(text::notInteger.arg(typed));
      return false;
    }
    if (!trimmed.isEmpty()) v = Value::integer(trimmed.toLongLong());
  } else if (field.type() == packet::FieldType::ftFloat) {
    bool ok = trimmed.isEmpty();
    if (!trimmed.isEmpty()) v = Value::floating(trimmed.toDouble(&ok));
    if (!ok) {
      if (refusalHandler_) refusalHandler_(text::notNumber.arg(typed));
      return false;
    }
  } else if (!typed.isEmpty()) {
    v = Value::wide_text(typed.left(field.size()).toStdU16String());
  }
  if (valueAt(index.row(), fieldOf(index.column())) == v && editingRow() != index.row()) return true;
  if (!beginEdit(index.row())) return false;
  buffer_->cdsQtXxj().set_value(fieldOf(index.column()), v);
  const int row = editingRow();
  emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
  return true;
}

std::optional<QString> ImportBufferModel::post() {
  if (!buffer_ || editingRow() < 0) return std::nullopt;
  auto& d = buffer_->cdsQtXxj();
  if (auto refused = ImportBuffer::cdsQtXxjBeforePost(d)) return QString::fromStdString(*refused);
  d.post();
  reload();
  return std::nullopt;
}

}  // namespace lh::ratebook::ui
