#pragma once
// What the grid's models share: a table over a client data set read in
// place (no copy per row), row r showing record recnoOf(r); while a record
// is inserted it is one extra row at the end. Typed values are checked and
// converted to the field's type, and the first typed change of a row starts
// its edit (posting another row under edit first, see setPostHandler).

#include <QAbstractTableModel>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "platform/packet/client_data_set.h"
#include "ratebook/core/price_layout.h"
#include "ratebook/core/record_set.h"
#include "ratebook/ui/sort_marker.h"

namespace lh::ratebook::ui {

class DataSetTableModel : public QAbstractTableModel {
  Q_OBJECT
public:
  explicit DataSetTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // The grid row of the record under edit or insert, -1 when none; its row
  // indicator shows "✎". A change of it comes with a dataChanged of the row.
  int editingRow() const;
  // The data set field shown in a grid column.
  virtual std::size_t fieldOf(int column) const = 0;
  int columnOf(std::string_view field) const;
  const GridColumn& gridColumn(int column) const { return gridColumns()[static_cast<std::size_t>(column)]; }

  // Sort marker shown on a column title (bold navy ascending, bold maroon
  // descending); -1 for none.
  void setSortMarker(int column, SortOrder order);
  int sortColumn() const { return sortMarker_.column(); }
  SortOrder sortOrder() const { return sortMarker_.order(); }

  // Asked to post the record under edit before another row is edited;
  // returns whether it was posted.
  void setPostHandler(std::function<bool()> handler) { postHandler_ = std::move(handler); }
  // Told when a typed value cannot be taken (text of the refusal).
  void setRefusalHandler(std::function<void(const QString&)> handler) { refusalHandler_ = std::move(handler); }

protected:
  // The data set shown; nullptr while nothing is.
  virtual packet::ClientDataSet* dataSet() const = 0;
  virtual std::span<const GridColumn> gridColumns() const = 0;
  // Rows of records, without the row of an insert.
  virtual std::size_t recordRows() const = 0;
  virtual std::size_t recnoOf(std::size_t row) const = 0;
  virtual std::size_t rowOf(std::size_t recno) const = 0;
  // Whether typed values are taken.
  virtual bool editable() const = 0;

  // Forgets the marker without telling the views (inside a reset).
  void clearSortMarker() { sortMarker_.clear(); }

private:
  const packet::Value& valueAt(int row, std::size_t field) const;
  bool beginEdit(int row);
  std::optional<packet::Value> convert(int column, const QVariant& value) const;

  SortMarker sortMarker_;
  std::function<bool()> postHandler_;
  std::function<void(const QString&)> refusalHandler_;
};

QString displayText(const packet::Value& value);

}  // namespace lh::ratebook::ui
