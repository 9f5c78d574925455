#pragma once
// The grid of the window: a table view whose open cell editor can be
// committed from a command (Save, a toolbar post), that never deletes from
// the keyboard, asks for a new record on Insert or on Down past the last
// row, and says when an edit is refused because the file is read-only.

#include <QTableView>

namespace lh::ratebook::ui {

class PriceGrid : public QTableView {
  Q_OBJECT
public:
  explicit PriceGrid(QWidget* parent = nullptr);
  // Hands the value of an open cell editor to the model and closes it.
  void commitOpenEditor();

signals:
  // An edit was attempted on a cell the model does not let edit.
  void editRefused();
  // Insert, or Down on the last row (`pastLastRow`): the person asks for
  // a new record.
  void appendRequested(bool pastLastRow);
  // Escape outside a cell editor: drop the changes of the record under edit.
  void cancelRequested();

protected:
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  // Repaints the row indicators of changed rows too: telling the header of a
  // changed title instead would lay the whole grid out again at every post.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles = {}) override;
  // Shift with a key that moves between rows marks whole records (as the
  // row indicators do), so the highlight is what Delete counts.
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace lh::ratebook::ui
