#pragma once
// The grid's model while it shows the import buffer: the buffer's records
// in its current order (sorted by a marker, descending too), edited in
// place; while a record is appended it is one extra row at the end.

#include <optional>

#include "ratebook/core/import/import_buffer.h"
#include "ratebook/ui/data_set_table_model.h"

namespace lh::ratebook::ui {

class ImportBufferModel : public DataSetTableModel {
  Q_OBJECT
public:
  explicit ImportBufferModel(QObject* parent = nullptr) : DataSetTableModel(parent) {}

  // nullptr shows nothing.
  void setBuffer(ImportBuffer* buffer);
  ImportBuffer* buffer() const { return buffer_; }
  // Call after the buffer was filled, sorted or changed in shape.
  void reload();

  std::size_t fieldOf(int column) const override { return buffer_->cdsQtXxj().field_index(gridColumn(column).field); }
  // Posts the record under edit after the buffer's check; the refusal's
  // text when it stays under edit.
  std::optional<QString> post();

protected:
  packet::ClientDataSet* dataSet() const override { return buffer_ && buffer_->is_open() ? &buffer_->cdsQtXxj() : nullptr; }
  std::span<const GridColumn> gridColumns() const override { return ImportBuffer::grid_columns(); }
  std::size_t recordRows() const override { return buffer_->row_count(); }
  std::size_t recnoOf(std::size_t row) const override { return buffer_->recno_of(row); }
  std::size_t rowOf(std::size_t recno) const override { return buffer_->row_of(recno); }
  // Every typed value is taken; the buffer's check comes at the post.
  bool editable() const override { return true; }

private:
  ImportBuffer* buffer_ = nullptr;
};

}  // namespace lh::ratebook::ui
