#pragma once
// The grid's model while it shows the import buffer: the buffer's records
// in its current order (sorted by a marker, descending too), edited in
// place; while a record is appended it is one extra row at the end.

#include <QAbstractTableModel>
#include <functional>
#include <optional>

#include "ratebook/core/import/import_buffer.h"

namespace lh::ratebook::ui {

class ImportBufferModel : public QAbstractTableModel {
public:
  explicit ImportBufferModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  // nullptr shows nothing.
  void setBuffer(ImportBuffer* buffer);
  ImportBuffer* buffer() const { return buffer_; }
  // Call after the buffer was filled, sorted or changed in shape.
  void reload();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  const GridColumn& gridColumn(int column) const { return ImportBuffer::grid_columns()[static_cast<std::size_t>(column)]; }
  int columnOf(std::string_view field) const;
  // The grid row of the record under edit or append, -1 when none.
  int editingRow() const;
  // Posts the record under edit after the buffer's check; the refusal's
  // text when it stays under edit.
  std::optional<QString> post();

  void setSortMarker(int column, SortOrder order);
  int sortColumn() const { return sortColumn_; }
  SortOrder sortOrder() const { return sortOrder_; }
  // Asked to post the record under edit before another row is edited.
  void setPostHandler(std::function<bool()> handler) { postHandler_ = std::move(handler); }
  // Told when a typed value cannot be taken.
  void setRefusalHandler(std::function<void(const QString&)> handler) { refusalHandler_ = std::move(handler); }

private:
  const packet::Value& valueAt(int row, std::size_t field) const;
  std::size_t fieldOf(int column) const;
  bool beginEdit(int row);

  ImportBuffer* buffer_ = nullptr;
  int sortColumn_ = -1;
  SortOrder sortOrder_ = SortOrder::none;
  std::function<bool()> postHandler_;
  std::function<void(const QString&)> refusalHandler_;
};

}  // namespace lh::ratebook::ui
