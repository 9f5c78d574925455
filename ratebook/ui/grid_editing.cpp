#include "ratebook/ui/grid_editing.h"

#include <QKeyEvent>
#include <QItemSelectionModel>
#include <algorithm>

#include "ratebook/ui/busy_cursor.h"
#include "ratebook/ui/grid_clipboard.h"
#include "ratebook/ui/main_window.h"
#include "ratebook/ui/messages.h"
#include "ratebook/ui/price_grid.h"
#include "ratebook/ui/price_table_model.h"

namespace lh::ratebook::ui {

GridEditing::GridEditing(TfrmEdtXXJ& window)
    : QObject(&window),
      window_(window),
      undo_([this](const ChangeBatch& b) { return apply(b); }, this) {
  // The keys are taken from the grid's own key presses: the item view
  // claims Delete and Ctrl+C before any shortcut sees them, and an open
  // cell editor, a widget of its own, keeps them for its text.
  window_.grid()->installEventFilter(this);
}

bool GridEditing::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_.grid() || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* press = static_cast<const QKeyEvent*>(event);
  const QKeyCombination typed(press->modifiers() & ~Qt::KeypadModifier, Qt::Key(press->key()));
  if (typed == QKeyCombination(Qt::Key_Delete)) {
    window_.deleteRecords();
  } else if (typed == (Qt::CTRL | Qt::Key_Z)) {
    undoLast();
  } else if (typed == (Qt::CTRL | Qt::Key_Y) || typed == (Qt::CTRL | Qt::SHIFT | Qt::Key_Z)) {
    redoLast();
  } else if (typed == (Qt::CTRL | Qt::Key_C) || typed == (Qt::CTRL | Qt::Key_Insert)) {
    copy();
  } else if (typed == (Qt::CTRL | Qt::Key_V) || typed == (Qt::SHIFT | Qt::Key_Insert)) {
    paste();
  } else {
    return QObject::eventFilter(watched, event);
  }
  return true;
}

// Undo, redo and paste change the file's records: with the import buffer
// shown or no file they say there is no file, as Delete does; a file open
// for viewing refuses them as it refuses typing.
bool GridEditing::editsFileOrSaySo() {
  if (window_.bufferShown() || !window_.fileConnected()) {
    window_.say(information(text::noConnection));
    return false;
  }
  if (window_.refuseWhenReadOnly()) return false;
  // The record under edit is posted first: it is the last change then.
  if (!window_.postEdit() || window_.records().editing()) return false;
  // A posted record that the sort moves takes its row now, so the current
  // cell is where the records are.
  window_.model().reload();
  return true;
}

void GridEditing::undoLast() {
  if (!undo_.stack().canUndo() && !window_.records().editing()) return;
  if (editsFileOrSaySo()) undo_.undo();
}

void GridEditing::redoLast() {
  if (!undo_.stack().canRedo()) return;
  if (editsFileOrSaySo()) undo_.redo();
}

// A refusal (the record was changed meanwhile, the rules refuse the row)
// changes nothing and says why.
bool GridEditing::apply(const ChangeBatch& batch) {
  ApplyOutcome outcome;
  {
    BusyCursor busy;
    outcome = apply_changes(window_.records(), window_.priceFile(), batch);
  }
  if (outcome.refusal) {
    QString why;
    switch (outcome.refusal->kind) {
      case ChangeRefusal::Kind::record_gone: why = text::recordGone; break;
      case ChangeRefusal::Kind::code_empty: why = text::codeEmpty; break;
      case ChangeRefusal::Kind::name_empty: why = text::nameEmpty; break;
      case ChangeRefusal::Kind::duplicate_key: why = text::duplicateKey; break;
    }
    window_.say(information(text::changeRefused.arg(why)));
    return false;
  }
  window_.grid()->clearSelection();
  window_.showChangedRecords(outcome.first_recno);
  if (!outcome.written) window_.sayWriteFailed(outcome.error);
  return true;
}

void GridEditing::copy() {
  const CellBlock block = selectedCells(*window_.grid());
  if (!block.empty()) copyToClipboard(block);
}

QString GridEditing::pasteRefusalText(const PasteRefusal& refusal) const {
  const QString cell = QString::fromStdU16String(refusal.text);
  QString why;
  switch (refusal.kind) {
    case PasteRefusal::Kind::not_integer: why = text::notInteger.arg(cell); break;
    case PasteRefusal::Kind::not_number: why = text::notNumber.arg(cell); break;
    case PasteRefusal::Kind::too_long: why = text::pasteTooLong.arg(cell).arg(refusal.limit); break;
    case PasteRefusal::Kind::past_last_column: why = text::pastePastLastColumn; break;
    case PasteRefusal::Kind::code_empty: why = text::codeEmpty; break;
    case PasteRefusal::Kind::name_empty: why = text::nameEmpty; break;
    case PasteRefusal::Kind::duplicate_key: why = text::duplicateKey; break;
  }
  const int column = static_cast<int>(refusal.column);
  const QString title = column < window_.model().columnCount()
                            ? window_.model().headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()
                            : QString::number(column + 1);
  return text::pasteRefused.arg(refusal.row + 1).arg(title, why);
}

void GridEditing::paste() {
  const CellBlock block = clipboardBlock();
  if (block.empty()) return;
  QModelIndex current = window_.grid()->currentIndex();
  // On the new row that Insert or Down past the end opened, the block is
  // pasted from there on: the row gives way to the block's first row.
  const bool onNewRow = window_.fileConnected() && !window_.bufferShown() &&
                        window_.records().data().state() == packet::ClientDataSet::State::insert &&
                        current.isValid() && current.row() == window_.model().editingRow();
  if (onNewRow) {
    window_.grid()->commitOpenEditor();
    window_.records().data().cancel();
  }
  if (!editsFileOrSaySo()) return;
  if (!onNewRow) current = window_.grid()->currentIndex();
  const std::size_t row = onNewRow ? window_.records().data().record_count()
                          : current.isValid() ? static_cast<std::size_t>(current.row())
                                              : 0;
  const std::size_t column = current.isValid() ? static_cast<std::size_t>(current.column()) : 0;
  PastePlan plan;
  {
    BusyCursor busy;
    plan = plan_paste(window_.records(), block, row, column);
  }
  if (plan.refusal) {
    window_.say(information(pasteRefusalText(*plan.refusal)));
    return;
  }
  if (!undo_.doChange(std::move(plan.batch), text::undoPaste)) return;
  // The pasted cells are selected, as spreadsheets show a paste; in a
  // sorted view the records may have moved, and only the current cell
  // follows the first of them.
  if (window_.records().sort_order() != SortOrder::none) return;
  std::size_t width = 0;
  for (const CellRow& cells : block) width = std::max(width, cells.size());
  const PriceTableModel& model = window_.model();
  const int lastRow = std::min(static_cast<int>(row + block.size()) - 1, model.rowCount() - 1);
  const int lastColumn = std::min(static_cast<int>(column + width) - 1, model.columnCount() - 1);
  QItemSelectionModel* selection = window_.grid()->selectionModel();
  selection->setCurrentIndex(model.index(static_cast<int>(row), static_cast<int>(column)), QItemSelectionModel::NoUpdate);
  selection->select(QItemSelection(model.index(static_cast<int>(row), static_cast<int>(column)), model.index(lastRow, lastColumn)),
                    QItemSelectionModel::ClearAndSelect);
  window_.grid()->scrollTo(model.index(lastRow, static_cast<int>(column)));
}

}  // namespace lh::ratebook::ui
