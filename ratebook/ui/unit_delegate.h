#pragma once
// The editor of the Unit column: the pick list of units in an editable
// combo box, so any other unit can still be typed.

#include <QStyledItemDelegate>

namespace lh::ratebook::ui {

class UnitDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

}  // namespace lh::ratebook::ui
