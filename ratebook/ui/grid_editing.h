#pragma once
// The grid's editing keys, as table editors have them: Delete deletes the
// selected records (the window's Delete, with its question), Ctrl+Z and
// Ctrl+Y (or Ctrl+Shift+Z) undo and redo the last changes of the open
// file, Ctrl+C copies the selected cells and Ctrl+V pastes a block of
// cells from the current cell on. An open cell editor keeps these keys
// for its own text.

#include <QObject>

#include "ratebook/core/paste_plan.h"
#include "ratebook/core/record_changes.h"
#include "ratebook/ui/undo_history.h"

namespace lh::ratebook::ui {

class TfrmEdtXXJ;

class GridEditing : public QObject {
  Q_OBJECT
public:
  explicit GridEditing(TfrmEdtXXJ& window);

  UndoHistory& undo() { return undo_; }

  // The window's file changes: its history is dropped.
  void fileDropped() { undo_.clear(); }

  void undoLast();
  void redoLast();
  void copy();
  void paste();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  bool editsFileOrSaySo();
  bool apply(const ChangeBatch& batch);
  QString pasteRefusalText(const PasteRefusal& refusal) const;

  TfrmEdtXXJ& window_;
  UndoHistory undo_;
};

}  // namespace lh::ratebook::ui
