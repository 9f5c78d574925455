#include "ratebook/ui/undo_history.h"

namespace lh::ratebook::ui {

namespace {

class ChangeCommand : public QUndoCommand {
public:
  ChangeCommand(ChangeBatch batch, const QString& what, bool alreadyDone,
                const std::function<void(const ChangeBatch&)>& apply)
      : QUndoCommand(what), batch_(std::move(batch)), pendingRedo_(alreadyDone), apply_(apply) {}
  void redo() override {
    // Pushed after it was made: the first redo is the change itself.
    if (pendingRedo_) {
      pendingRedo_ = false;
      return;
    }
    apply_(batch_);
  }
  void undo() override { apply_(inverse(batch_)); }
  const ChangeBatch& batch() const { return batch_; }

private:
  ChangeBatch batch_;
  bool pendingRedo_;
  const std::function<void(const ChangeBatch&)>& apply_;
};

}  // namespace

UndoHistory::UndoHistory(std::function<bool(const ChangeBatch&)> mayApply,
                         std::function<void(const ChangeBatch&)> apply, QObject* parent)
    : QObject(parent), mayApply_(std::move(mayApply)), apply_(std::move(apply)) {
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
  stack_.push(new ChangeCommand(std::move(batch), what, true, apply_));
}

bool UndoHistory::doChange(ChangeBatch batch, const QString& what) {
  if (batch.empty() || !mayApply_(batch)) return false;
  stack_.push(new ChangeCommand(std::move(batch), what, false, apply_));
  return true;
}

const ChangeBatch* UndoHistory::batchAt(int index) const {
  const auto* command = dynamic_cast<const ChangeCommand*>(stack_.command(index));
  return command ? &command->batch() : nullptr;
}

void UndoHistory::undo() {
  if (!stack_.canUndo()) return;
  const ChangeBatch* batch = batchAt(stack_.index() - 1);
  if (batch && mayApply_(inverse(*batch))) stack_.undo();
}

void UndoHistory::redo() {
  if (!stack_.canRedo()) return;
  const ChangeBatch* batch = batchAt(stack_.index());
  if (batch && mayApply_(*batch)) stack_.redo();
}

}  // namespace lh::ratebook::ui
