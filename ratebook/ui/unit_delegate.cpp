/*
 * Edits a cell through a combo box: the model's text is loaded into its edit field, and whatever
 * stands there is written back.
 */
#include "ratebook/ui/unit_delegate.h"

#include <QComboBox>

#include "ratebook/core/price_layout.h"

namespace lh::ratebook::ui {

QWidget* UnitDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
  auto* box = new QComboBox(parent);
  box->setEditable(true);
  // Typed units are not added to the list.
  box->setInsertPolicy(QComboBox::NoInsert);
  for (const std::string& unit : unit_pick_list()) box->addItem(QString::fromStdString(unit));
  return box;
}

void UnitDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // Setting the edit text also shows stored units that the list lacks.
  static_cast<QComboBox*>(editor)->setEditText(index.data(Qt::EditRole).toString());
}

void UnitDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
}

}  // namespace lh::ratebook::ui
