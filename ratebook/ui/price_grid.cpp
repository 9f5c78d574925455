/*
 * Turns key presses and edit attempts on the grid into signals or refusals before QTableView acts
 * on them. Keys enter at keyPressEvent; those that raise no signal go on to the base class, which
 * consults selectionCommand for what to select and edit for whether an editor opens. The row under
 * edit is read from the model at each attempt, so the grid keeps no copy of it.
 */
#include "ratebook/ui/price_grid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>

#include "ratebook/ui/data_set_table_model.h"

namespace lh::ratebook::ui {

PriceGrid::PriceGrid(QWidget* parent) : QTableView(parent) {
  // A column title is a sort button: pressing it selects no column, so the
  // current cell stays on its record through the sort.
  QObject::disconnect(horizontalHeader(), &QHeaderView::sectionPressed, this, nullptr);
  QObject::disconnect(horizontalHeader(), &QHeaderView::sectionEntered, this, nullptr);
}

void PriceGrid::commitOpenEditor() {
  if (state() != QAbstractItemView::EditingState) return;
  // Focus may sit in a child of the editor, such as the line edit inside a combo box, so the climb
  // stops at the widget whose parent is the viewport.
  QWidget* editor = QApplication::focusWidget();
  while (editor && editor->parentWidget() != viewport()) editor = editor->parentWidget();
  if (!editor) return;
  // The value must reach the model before the editor is closed, or the typed text would be lost.
  commitData(editor);
  closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool PriceGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  const bool byUser = trigger == DoubleClicked || trigger == EditKeyPressed || trigger == AnyKeyPressed;
  if (byUser && index.isValid() && !(model()->flags(index) & Qt::ItemIsEditable)) {
    emit editRefused();
    return false;
  }
  // While a record stays under edit (its post was refused) no editor opens
  // on another record: what is typed next belongs to the refused one.
  if (const auto* rows = qobject_cast<const DataSetTableModel*>(model()); rows && index.isValid()) {
    const int editing = rows->editingRow();
    // With row 5 under edit, row 5 goes on to the base class and row 6 is turned down without a
    // signal; a negative row blocks nothing.
    if (editing >= 0 && index.row() != editing) return false;
  }
  return QTableView::edit(index, trigger, event);
}

QItemSelectionModel::SelectionFlags PriceGrid::selectionCommand(const QModelIndex& index, const QEvent* event) const {
  QItemSelectionModel::SelectionFlags flags = QTableView::selectionCommand(index, event);
  if (!event || event->type() != QEvent::KeyPress) return flags;
  const auto* key = static_cast<const QKeyEvent*>(event);
  switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      if (key->modifiers() & Qt::ShiftModifier) flags |= QItemSelectionModel::Rows;
      break;
    default: break;
  }
  return flags;
}

void PriceGrid::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
  QTableView::dataChanged(topLeft, bottomRight, roles);
  if (!topLeft.isValid() || !bottomRight.isValid()) return;
  QHeaderView* rows = verticalHeader();
  const int top = rows->sectionViewportPosition(topLeft.row());
  const int bottom = rows->sectionViewportPosition(bottomRight.row()) + rows->sectionSize(bottomRight.row());
  // For rows 2 to 3 of 24 pixels, unscrolled, top is 48 and bottom 72 + 24 = 96, so a strip 48
  // high is repainted.
  rows->viewport()->update(0, top, rows->viewport()->width(), bottom - top);
}

void PriceGrid::keyPressEvent(QKeyEvent* event) {
  // An empty grid has no valid current index, so there only Insert asks for a record.
  const bool onLastRow = currentIndex().isValid() && currentIndex().row() == model()->rowCount() - 1;
  if (event->modifiers() == Qt::NoModifier &&
      (event->key() == Qt::Key_Insert || (event->key() == Qt::Key_Down && onLastRow))) {
    emit appendRequested(event->key() == Qt::Key_Down);
    return;
  }
  if (event->key() == Qt::Key_Escape && state() != EditingState) {
    emit cancelRequested();
    return;
  }
  QTableView::keyPressEvent(event);
}

}  // namespace lh::ratebook::ui
