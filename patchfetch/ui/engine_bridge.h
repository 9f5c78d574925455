#pragma once
// Carries what the engine reports from the thread that runs a transfer to
// the window's thread: every report becomes a Qt signal, delivered queued
// and in the order the engine made it. Questions block the engine's thread
// until the window's thread has the answer.

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "patchfetch/core/engine.h"
#include "patchfetch/ui/message_prompt.h"

namespace lh::patchfetch {

// Speed bar and speed label as last reported. Progress comes far more often
// than a screen can show it, so only the latest state is ever delivered.
struct SpeedDisplay {
  bool barVisible = false;
  qint64 position = 0;
  qint64 maximum = 0;  // <= 0: not known yet, the bar keeps its range
  bool labelVisible = false;
  QString text;
};

class EngineBridge : public QObject, public UpgradeObserver {
  Q_OBJECT

 public:
  explicit EngineBridge(MessagePrompt& prompt, QObject* parent = nullptr);

  // Where message boxes are shown above; none: they stand alone.
  void setDialogParent(QWidget* parent) { dialogParent_ = parent; }

  Answer ask(const Message& message) override;
  void notes_changed(const std::string& notes) override;
  void tab_requested(Tab tab) override;
  void upgrade_button_enabled(bool enabled) override;
  void file_label_changed(const std::string& text) override;
  void count_bar_changed(bool visible, int position, int maximum) override;
  void speed_bar_changed(bool visible, std::int64_t position, std::int64_t maximum) override;
  void speed_label_changed(bool visible, const std::string& text) override;
  void close_requested() override;
  void log_line_added(const std::string& line) override;
  void log_line_replaced(std::size_t index, const std::string& line) override;
  void log_cleared(const std::vector<std::string>& kept_lines) override;

 signals:
  void notesChanged(const QString& notes);
  void tabRequested(lh::patchfetch::Tab tab);
  void upgradeButtonEnabled(bool enabled);
  void fileLabelChanged(const QString& text);
  void countBarChanged(bool visible, int position, int maximum);
  void speedChanged(const lh::patchfetch::SpeedDisplay& display);
  void closeRequested();
  void logLineAdded(const QString& line);
  void logLineReplaced(int index, const QString& line);
  void logCleared(const QStringList& keptLines);

 private:
  void postSpeed();
  void deliverSpeed();  // on the window's thread

  MessagePrompt& prompt_;
  QPointer<QWidget> dialogParent_;
  QMutex speedMutex_;
  SpeedDisplay speed_;        // guarded by speedMutex_
  bool speedPosted_ = false;  // guarded by speedMutex_
};

}  // namespace lh::patchfetch

Q_DECLARE_METATYPE(lh::patchfetch::Tab)
Q_DECLARE_METATYPE(lh::patchfetch::Outcome)
Q_DECLARE_METATYPE(lh::patchfetch::SpeedDisplay)
