#pragma once
// The grid's model: reads the record set's client data set in place (no
// copy per row), so a file of any size shows at once. Row r of the model is
// record recno_of(r) of the record set's view; while a record is being
// inserted it is one extra row at the end.

#include <QAbstractTableModel>
#include <functional>
#include <optional>
#include <vector>

#include "ratebook/core/record_set.h"

namespace lh::ratebook::ui {

class PriceTableModel : public QAbstractTableModel {
  Q_OBJECT
public:
  explicit PriceTableModel(RecordSet& records, QObject* parent = nullptr);

  // Call after the record set was filled, closed, sorted or changed in
  // shape (post, delete, append).
  void reload();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Starts the edit of the row's record (posting another row under edit
  // first, see setPostHandler) and sets the value typed.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // The grid row of the record under edit or insert, -1 when none.
  int editingRow() const;
  std::size_t fieldOf(int column) const;
  int columnOf(std::string_view field) const;
  const GridColumn& gridColumn(int column) const;

  // Sort marker shown on a column title (bold navy ascending, bold maroon
  // descending); -1 for none.
  void setSortMarker(int column, SortOrder order);
  int sortColumn() const { return sortColumn_; }
  SortOrder sortOrder() const { return sortOrder_; }

  // Asked to post the record under edit before another row is edited;
  // returns whether it was posted (in the record set).
  void setPostHandler(std::function<bool()> handler) { postHandler_ = std::move(handler); }
  // Told when a typed value cannot be taken (text of the refusal).
  void setRefusalHandler(std::function<void(const QString&)> handler) { refusalHandler_ = std::move(handler); }

private:
  const packet::Value& valueAt(int row, std::size_t field) const;
  bool beginEdit(int row);
  std::optional<packet::Value> convert(int column, const QVariant& value) const;

  RecordSet& records_;
  std::vector<std::size_t> fields_;  // data set field of each grid column
  int shownRows_ = 0;                // rows the views were last told of
  int sortColumn_ = -1;
  SortOrder sortOrder_ = SortOrder::none;
  std::function<bool()> postHandler_;
  std::function<void(const QString&)> refusalHandler_;
};

QString displayText(const packet::Value& value);

}  // namespace lh::ratebook::ui
