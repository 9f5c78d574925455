#pragma once
// The changes of the open file that Ctrl+Z takes back and Ctrl+Y makes
// again: every posted edit or insert, every delete and every paste, as
// one batch each (record_changes.h). Undo and redo apply their batch as
// any change is applied, through the record rules and the write-through;
// one that the rules refuse is said and leaves the history where it was.

#include <QObject>
#include <QUndoStack>
#include <functional>
#include <optional>

#include "ratebook/core/record_changes.h"
#include "ratebook/core/record_set.h"

namespace lh::ratebook::ui {

class UndoHistory : public QObject {
  Q_OBJECT
public:
  // How many changes are kept: the oldest go beyond that.
  static constexpr int kLimit = 200;

  // `apply` applies a batch through the record rules and the write-through
  // and says whether it did (it tells the person why not).
  explicit UndoHistory(std::function<bool(const ChangeBatch&)> apply, QObject* parent = nullptr);

  // A post about to run: the row under edit as the file has it (none for
  // a new record). After a post that reached the record set, finishPost
  // keeps it as a change.
  struct PendingPost {
    std::optional<RecordRow> before;
  };
  static PendingPost startPost(const RecordSet& records);
  void finishPost(const RecordSet& records, PendingPost pending);
  // A change already made (a delete): kept as it is.
  void recordDone(ChangeBatch batch, const QString& what);
  // A change to make (a paste): applied if it may be, then kept.
  bool doChange(ChangeBatch batch, const QString& what);

  // Apply the batch first; only when it was taken does the history move.
  void undo();
  void redo();
  void clear() { stack_.clear(); }
  const QUndoStack& stack() const { return stack_; }

private:
  class ChangeCommand;
  const ChangeCommand* commandAt(int index) const;
  std::function<bool(const ChangeBatch&)> apply_;
  QUndoStack stack_;
};

}  // namespace lh::ratebook::ui
