#include "ratebook/ui/undo_history.h"

namespace lh::ratebook::ui {

// A change kept with its batch. The stack calls redo() when a command is
// pushed and undo()/redo() when its index moves; the history applies the
// batch itself beforehand (so that a refusal leaves the index where it
// was), and the command then has nothing left to do.
class UndoHistory::ChangeCommand : public QUndoCommand {
public:
  ChangeCommand(ChangeBatch batch, const QString& what) : QUndoCommand(what), batch_(std::move(batch)) {}
  void redo() override {}
  void undo() override {}
  const ChangeBatch& batch() const { return batch_; }

private:
  ChangeBatch batch_;
};

UndoHistory::UndoHistory(std::function<bool(const ChangeBatch&)> apply, QObject* parent)
    : QObject(parent), apply_(std::move(apply)) {
  stack_.setUndoLimit(kLimit);
}

UndoHistory::PendingPost UndoHistory::startPost(const RecordSet& records) {
  const packet::ClientDataSet& d = records.data();
  if (d.state() != packet::ClientDataSet::State::edit) return {};
  return {row_at(records, d.recno())};
}

void UndoHistory::finishPost(const RecordSet& records, PendingPost pending) {
  const std::size_t recno = records.data().recno();
  if (recno == 0) return;
  RecordRow after = row_at(records, recno);
  if (pending.before && *pending.before == after) return;
  const QString what = pending.before ? QStringLiteral("修改记录") : QStringLiteral("添加记录");
  recordDone({{std::move(pending.before), std::move(after)}}, what);
}

void UndoHistory::recordDone(ChangeBatch batch, const QString& what) {
  if (batch.empty()) return;
  stack_.push(new ChangeCommand(std::move(batch), what));
}

bool UndoHistory::doChange(ChangeBatch batch, const QString& what) {
  if (batch.empty() || !apply_(batch)) return false;
  recordDone(std::move(batch), what);
  return true;
}

const UndoHistory::ChangeCommand* UndoHistory::commandAt(int index) const {
  return dynamic_cast<const ChangeCommand*>(stack_.command(index));
}

void UndoHistory::undo() {
  if (!stack_.canUndo()) return;
  if (const ChangeCommand* command = commandAt(stack_.index() - 1); command && apply_(inverse(command->batch())))
    stack_.undo();
}

void UndoHistory::redo() {
  if (!stack_.canRedo()) return;
  if (const ChangeCommand* command = commandAt(stack_.index()); command && apply_(command->batch())) stack_.redo();
}

}  // namespace lh::ratebook::ui
