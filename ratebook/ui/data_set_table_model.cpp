/*
 * Shows a client data set as an editable table, reading each value from the set when a view asks
 * for it. Typed input goes from setData to convert, which checks it against the field's type, then
 * to beginEdit, which opens the record, and last into the set as a field value. editingRow ties
 * reading and writing together: its row is read from the record under edit, other rows by record
 * number.
 */
#include "ratebook/ui/data_set_table_model.h"

#include <cmath>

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
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 shows as 0.3, where seventeen
    // would show 0.30000000000000004.
    case ValueKind::floating: return QString::number(v.as_floating(), 'g', 15);
    case ValueKind::decimal: return QString::fromStdString(v.as_decimal().to_string());
    case ValueKind::boolean: return v.as_boolean() ? QStringLiteral("True") : QStringLiteral("False");
    default: return {};
  }
}

int DataSetTableModel::rowCount(const QModelIndex& parent) const {
  const packet::ClientDataSet* d = dataSet();
  if (parent.isValid() || !d) return 0;
  const auto n = static_cast<int>(recordRows());
  // With 5 records and an insert open there are 6 rows, and row 5 is the new record; editingRow
  // gives the same number.
  return d->state() == State::insert ? n + 1 : n;
}

int DataSetTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(gridColumns().size());
}

int DataSetTableModel::columnOf(std::string_view field) const {
  for (int c = 0; c < columnCount(); ++c)
    if (gridColumn(c).field == field) return c;
  return -1;
}

int DataSetTableModel::editingRow() const {
  const packet::ClientDataSet* d = dataSet();
  if (!d) return -1;
  if (d->state() == State::insert) return static_cast<int>(recordRows());
  if (d->state() == State::edit) return static_cast<int>(rowOf(d->recno()));
  return -1;
}

// Needs a data set and a row below rowCount. The row under edit must be tested first, because the
// extra row of an insert has no record for recnoOf to find.
const Value& DataSetTableModel::valueAt(int row, std::size_t field) const {
  const packet::ClientDataSet& d = *dataSet();
  if (row == editingRow()) return d.value(field);
  return d.value_at(recnoOf(static_cast<std::size_t>(row)), field);
}

QVariant DataSetTableModel::data(const QModelIndex& index, int role) const {
  // Without a data set rowCount is 0, so this also keeps valueAt from dereferencing a null set.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return displayText(valueAt(index.row(), fieldOf(index.column())));
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignVCenter | (gridColumn(index.column()).left_aligned ? Qt::AlignLeft : Qt::AlignRight));
    default: return {};
  }
}

QVariant DataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical) {
    // The row under edit is marked, as the grid's indicator column does.
    if (role == Qt::DisplayRole) return section == editingRow() ? QStringLiteral("✎") : QString::number(section + 1);
    return {};
  }
  if (section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) {
    const std::string_view title = gridColumn(section).title;
    // The size is passed because a string_view need not end in a null character.
    return QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  }
  return sortMarker_.titleStyle(section, role);
}

Qt::ItemFlags DataSetTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (editable()) f |= Qt::ItemIsEditable;
  return f;
}

void DataSetTableModel::setSortMarker(int column, SortOrder order) {
  sortMarker_.set(column, order);
  // All titles are announced, since the column that loses the marker changes as well as the one
  // that gets it.
  emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

bool DataSetTableModel::beginEdit(int row) {
  const int editing = editingRow();
  if (editing == row) return true;
  // Without a post handler, or when it reports failure, the other record stays under edit and this
  // row is not opened.
  if (editing >= 0 && !(postHandler_ && postHandler_())) return false;
  if (row >= rowCount()) return false;
  packet::ClientDataSet& d = *dataSet();
  d.move_to(recnoOf(static_cast<std::size_t>(row)));
  d.edit();
  return true;
}

// Gives nullopt for refused input, which differs from a null value: that one is valid and clears
// the field. In a currency field 12.34567 becomes 12.3457.
std::optional<Value> DataSetTableModel::convert(int column, const QVariant& input) const {
  const QString typed = input.toString();
  const QString trimmed = typed.trimmed();
  const packet::FieldDef& field = dataSet()->fields()[fieldOf(column)];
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
      // Only a wholly empty text becomes null; spaces are kept as typed, unlike in the number
      // fields.
      if (typed.isEmpty()) return Value::null();
      // A text longer than the column is cut to its size, as the field does.
      const int size = field.size() > 0 ? field.size() : 255;
      return Value::wide_text(typed.left(size).toStdU16String());
    }
  }
}

bool DataSetTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || !dataSet() || !editable()) return false;
  const std::optional<Value> v = convert(index.column(), value);
  if (!v) return false;
  // Entering the value a row already has succeeds without opening an edit, so closing a cell
  // editor unchanged leaves the record untouched.
  if (valueAt(index.row(), fieldOf(index.column())) == *v && editingRow() != index.row()) return true;
  if (!beginEdit(index.row())) return false;
  dataSet()->set_value(fieldOf(index.column()), *v);
  // The row is asked for again because beginEdit may have posted another record, and the data set
  // tells where the edit now stands.
  const int row = editingRow();
  emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
  return true;
}

}  // namespace lh::ratebook::ui
