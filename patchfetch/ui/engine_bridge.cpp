#include "patchfetch/ui/engine_bridge.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

namespace lh::patchfetch {
namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

EngineBridge::EngineBridge(MessagePrompt& prompt, QObject* parent) : QObject(parent), prompt_(prompt) {
  qRegisterMetaType<lh::patchfetch::Tab>();
  qRegisterMetaType<lh::patchfetch::Outcome>();
  qRegisterMetaType<lh::patchfetch::SpeedDisplay>();
}

Answer EngineBridge::ask(const Message& message) {
  // Whatever the engine reported before the question is already queued for
  // the window's thread, so it is shown before the box appears.
  // Above the window once it is shown; the start's check has none.
  const auto show = [&] {
    return prompt_.ask(dialogParent_ && dialogParent_->isVisible() ? dialogParent_.data() : nullptr, message);
  };
  if (QThread::currentThread() == thread()) return show();
  Answer answer = Answer::ok;
  QMetaObject::invokeMethod(this, [&] { answer = show(); }, Qt::BlockingQueuedConnection);
  return answer;
}

void EngineBridge::notes_changed(const std::string& notes) { emit notesChanged(text(notes)); }
void EngineBridge::tab_requested(Tab tab) { emit tabRequested(tab); }
void EngineBridge::upgrade_button_enabled(bool enabled) { emit upgradeButtonEnabled(enabled); }
void EngineBridge::file_label_changed(const std::string& label) { emit fileLabelChanged(text(label)); }
void EngineBridge::count_bar_changed(bool visible, int position, int maximum) {
  emit countBarChanged(visible, position, maximum);
}
void EngineBridge::close_requested() { emit closeRequested(); }
void EngineBridge::log_line_added(const std::string& line) { emit logLineAdded(text(line)); }
void EngineBridge::log_line_replaced(std::size_t index, const std::string& line) {
  emit logLineReplaced(static_cast<int>(index), text(line));
}
void EngineBridge::log_cleared(const std::vector<std::string>& kept_lines) {
  QStringList lines;
  for (const auto& line : kept_lines) lines << text(line);
  emit logCleared(lines);
}

void EngineBridge::speed_bar_changed(bool visible, std::int64_t position, std::int64_t maximum) {
  {
    QMutexLocker lock(&speedMutex_);
    speed_.barVisible = visible;
    if (maximum > 0) {
      speed_.position = position;
      speed_.maximum = maximum;
    }
  }
  postSpeed();
}

void EngineBridge::speed_label_changed(bool visible, const std::string& label) {
  {
    QMutexLocker lock(&speedMutex_);
    speed_.labelVisible = visible;
    speed_.text = text(label);
  }
  postSpeed();
}

// At most one speed update waits in the window's queue; it shows the state
// of the moment it is delivered, which is never older than what was posted,
// and it is delivered before any report made after it was posted.
void EngineBridge::postSpeed() {
  {
    QMutexLocker lock(&speedMutex_);
    if (speedPosted_) return;
    speedPosted_ = true;
  }
  QMetaObject::invokeMethod(this, [this] { deliverSpeed(); }, Qt::QueuedConnection);
}

void EngineBridge::deliverSpeed() {
  SpeedDisplay display;
  {
    QMutexLocker lock(&speedMutex_);
    if (!speedPosted_) return;
    speedPosted_ = false;
    display = speed_;
  }
  emit speedChanged(display);
}

}  // namespace lh::patchfetch
