#include "ratebook/ui/price_table_model.h"

#include <QBrush>
#include <cmath>
#include <QColor>
#include <QFont>

#include "ratebook/core/jet_helpers.h"
#include "ratebook/ui/messages.h"

namespace lh::ratebook::ui {

using packet::Value;
using packet::ValueKind;
using State = packet::ClientDataSet::State;

QString displayText(const Value& v) {
  switch (v.kind()) {
    case ValueKind::wide_text: return QString::fromStdU16String(v.as_wide_text());
    case ValueKind::text: return QString::fromUtf8(v.as_text());
    case ValueKind::integer: return QString::number(v.as_integer());
    case ValueKind::floating: return QString::number(v.as_floating(), 'g', 15);
    case ValueKind::decimal: return QString::fromStdString(v.as_decimal().to_string());
    case ValueKind::boolean: return v.as_boolean() ? QStringLiteral("True") : QStringLiteral("False");
    default: return {};
  }
}

PriceTableModel::PriceTableModel(RecordSet& records, QObject* parent) : QAbstractTableModel(parent), records_(records) {}

void PriceTableModel::reload() {
  std::vector<std::size_t> fields;
  if (records_.active())
    for (const GridColumn& c : grid_columns(records_.layout())) fields.push_back(records_.field(c.field));
  const int rows = rowCount();
  // Same shape (a post of an edit, a new order): repaint what is there, so
  // the grid keeps its place without a reset of its 100 000 rows.
  if (fields == fields_ && rows == shownRows_ && rows > 0 && !fields.empty()) {
    emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, 0, rows - 1);
    return;
  }
  beginResetModel();
  fields_ = std::move(fields);
  shownRows_ = rows;
  if (!records_.active()) {
    sortColumn_ = -1;
    sortOrder_ = SortOrder::none;
  }
  endResetModel();
}

int PriceTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !records_.active()) return 0;
  const auto n = static_cast<int>(records_.data().record_count());
  return records_.data().state() == State::insert ? n + 1 : n;
}

int PriceTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

std::size_t PriceTableModel::fieldOf(int column) const { return fields_.at(static_cast<std::size_t>(column)); }

const GridColumn& PriceTableModel::gridColumn(int column) const {
  return grid_columns(records_.layout())[static_cast<std::size_t>(column)];
}

int PriceTableModel::columnOf(std::string_view field) const {
  for (int c = 0; c < columnCount(); ++c)
    if (gridColumn(c).field == field) return c;
  return -1;
}

int PriceTableModel::editingRow() const {
  const auto& d = records_.data();
  if (d.state() == State::insert) return static_cast<int>(d.record_count());
  if (d.state() == State::edit) return static_cast<int>(records_.row_of(d.recno()));
  return -1;
}

const Value& PriceTableModel::valueAt(int row, std::size_t field) const {
  if (row == editingRow()) return records_.data().value(field);
  return records_.data().value_at(records_.recno_of(static_cast<std::size_t>(row)), field);
}

QVariant PriceTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return displayText(valueAt(index.row(), fieldOf(index.column())));
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignVCenter | (gridColumn(index.column()).left_aligned ? Qt::AlignLeft : Qt::AlignRight));
    default: return {};
  }
}

QVariant PriceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical) {
    // The row under edit is marked, as the grid's indicator column does.
    if (role == Qt::DisplayRole) return section == editingRow() ? QStringLiteral("✎") : QString::number(section + 1);
    return {};
  }
  if (section < 0 || section >= columnCount()) return {};
  const bool marked = section == sortColumn_ && sortOrder_ != SortOrder::none;
  switch (role) {
    case Qt::DisplayRole: return QString::fromUtf8(gridColumn(section).title.data(), static_cast<qsizetype>(gridColumn(section).title.size()));
    case Qt::FontRole: {
      QFont f;
      f.setBold(marked);
      return f;
    }
    case Qt::ForegroundRole:
      if (!marked) return {};
      return QBrush(sortOrder_ == SortOrder::ascending ? QColor(0x00, 0x00, 0x80) : QColor(0x80, 0x00, 0x00));
    default: return {};
  }
}

Qt::ItemFlags PriceTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (records_.writable()) f |= Qt::ItemIsEditable;
  return f;
}

void PriceTableModel::setSortMarker(int column, SortOrder order) {
  sortColumn_ = order == SortOrder::none ? -1 : column;
  sortOrder_ = order;
  emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

bool PriceTableModel::beginEdit(int row) {
  const int editing = editingRow();
  if (editing == row) return true;
  if (editing >= 0 && !(postHandler_ && postHandler_())) return false;
  if (row >= rowCount()) return false;
  auto& d = records_.data();
  d.move_to(records_.recno_of(static_cast<std::size_t>(row)));
  d.edit();
  emit headerDataChanged(Qt::Vertical, row, row);
  return true;
}

std::optional<Value> PriceTableModel::convert(int column, const QVariant& input) const {
  const QString typed = input.toString();
  const QString trimmed = typed.trimmed();
  const packet::FieldDef& field = records_.data().fields()[fieldOf(column)];
  auto refuse = [&](const QString& text) -> std::optional<Value> {
    if (refusalHandler_) refusalHandler_(text.arg(typed));
    return std::nullopt;
  };
  switch (field.type()) {
    case packet::FieldType::ftInteger:
    case packet::FieldType::ftSmallint:
      if (trimmed.isEmpty()) return Value::null();
      if (!IsInteger(typed.toStdString())) return refuse(text::notInteger);
      return Value::integer(trimmed.toLongLong());
    case packet::FieldType::ftCurrency:
    case packet::FieldType::ftFloat: {
      if (trimmed.isEmpty()) return Value::null();
      bool ok = false;
      const double v = trimmed.toDouble(&ok);
      if (!ok || !std::isfinite(v)) return refuse(text::notNumber);
      // Money keeps four decimals: the grid shows what the file will hold.
      if (field.type() == packet::FieldType::ftCurrency) return Value::floating(std::round(v * 10000) / 10000);
      return Value::floating(v);
    }
    default: {
      if (typed.isEmpty()) return Value::null();
      // A text longer than the column is cut to its size, as the field does.
      const int size = field.size() > 0 ? field.size() : 255;
      return Value::wide_text(typed.left(size).toStdU16String());
    }
  }
}

bool PriceTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || !records_.writable()) return false;
  const std::optional<Value> v = convert(index.column(), value);
  if (!v) return false;
  if (valueAt(index.row(), fieldOf(index.column())) == *v && editingRow() != index.row()) return true;
  if (!beginEdit(index.row())) return false;
  records_.data().set_value(fieldOf(index.column()), *v);
  const int row = editingRow();
  emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
  return true;
}

}  // namespace lh::ratebook::ui
