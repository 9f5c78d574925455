/*
 * Shows an upgrade engine's work in a dialog and keeps the dialog usable while the engine runs on
 * another thread. The engine reports to the bridge, whose signals change the widgets. running_ is
 * set for the length of a run: it blocks a second download, keeps the upgrade button disabled and
 * turns a request to close into closePending_. When a download ends, its completion step clears
 * running_, applies the engine's last word on the button, announces the outcome and then carries
 * out a pending close.
 */
#include "patchfetch/ui/upgrade_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <limits>

#include "patchfetch/core/settings.h"
#include "patchfetch/ui/off_thread.h"

namespace lh::patchfetch {
namespace {

// The starting size without the window's frame; resize() leaves the user free to change it.
constexpr int kWidth = 598;
constexpr int kHeight = 394;

// Made without a parent; the tab widget takes ownership when the box is added as a tab.
QPlainTextEdit* readOnlyBox(const char* name) {
  auto* box = new QPlainTextEdit;
  box->setObjectName(name);
  box->setReadOnly(true);
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, QColor(228, 228, 228));
  box->setPalette(palette);
  return box;
}

// Hidden until a run uses it, keeping its place so nothing jumps around.
template <class Widget>
Widget* progressPart(Widget* widget, const char* name) {
  widget->setObjectName(name);
  QSizePolicy policy = widget->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  widget->setSizePolicy(policy);
  widget->hide();
  return widget;
}

// A progress bar counts in int; files may be larger than that.
int barUnits(qint64 bytes, qint64 maximum) {
  // Larger files are scaled by a whole divisor that brings the maximum below the int limit. For
  // 5,000,000,000 bytes, maximum / limit is 2, so the divisor is 3 and the full bar is
  // 1,666,666,666. Position and maximum must be scaled with the same maximum, or the bar shows a
  // wrong share.
  const qint64 limit = std::numeric_limits<int>::max();
  if (maximum <= limit) return static_cast<int>(bytes);
  return static_cast<int>(bytes / (maximum / limit + 1));
}

}  // namespace

TfrmKelCostProjDown::TfrmKelCostProjDown(const EngineConfig& config, const Environment& environment,
                                         MessagePrompt& prompt, DesktopOpener opener, QWidget* parent)
    : QDialog(parent), programDir_(config.program_dir), prompt_(prompt), opener_(std::move(opener)), bridge_(prompt) {
  setObjectName("TfrmKelCostProjDown");
  setWindowTitle(QStringLiteral("Ruvia(营改增)在线升级"));
  resize(kWidth, kHeight);
  // The order matters: connectBridge() needs the widgets, and the connections stand before the
  // engine that reports through the bridge is created. engine_ is also declared after bridge_, so
  // it is destroyed before it.
  buildWidgets();
  bridge_.setDialogParent(this);
  connectBridge();
  engine_ = std::make_unique<UpgradeEngine>(config, environment, bridge_);
  // The window sees key presses before its controls, so Esc works whichever
  // control has the focus.
  qApp->installEventFilter(this);
}

// eventFilter() uses engine_, which is destroyed right after this body, so the filter has to be
// off by then.
TfrmKelCostProjDown::~TfrmKelCostProjDown() { qApp->removeEventFilter(this); }

void TfrmKelCostProjDown::buildWidgets() {
  tabs_ = new QTabWidget;
  tabs_->setObjectName("tabs");
  notesBox_ = readOnlyBox("notesBox");
  logBox_ = readOnlyBox("logBox");
  tabs_->addTab(notesBox_, QStringLiteral("升级说明"));
  tabs_->addTab(logBox_, QStringLiteral("升级日志"));

  countBar_ = progressPart(new QProgressBar, "countBar");
  fileLabel_ = progressPart(new QLabel, "fileLabel");
  speedBar_ = progressPart(new QProgressBar, "speedBar");
  speedLabel_ = progressPart(new QLabel, "speedLabel");
  // File names and speed texts are shown as they are, even if they look like markup.
  fileLabel_->setTextFormat(Qt::PlainText);
  speedLabel_->setTextFormat(Qt::PlainText);

  auto* left = new QVBoxLayout;
  left->addWidget(tabs_, 1);
  left->addWidget(countBar_);
  left->addWidget(fileLabel_);
  left->addWidget(speedBar_);
  left->addWidget(speedLabel_);

  auto* notice = new QLabel(QStringLiteral("注意:\n  在线升级前，\n请先暂时关闭杀\n毒软件，升级完\n成后再启用杀毒\n软件。"));
  notice->setObjectName("noticeLabel");
  notice->setTextFormat(Qt::PlainText);
  QPalette red = notice->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  notice->setPalette(red);

  upgradeButton_ = new QPushButton(QStringLiteral("在线升级"));
  upgradeButton_->setObjectName("upgradeButton");
  installDiscButton_ = new QPushButton(QStringLiteral("下载安装盘"));
  installDiscButton_->setObjectName("installDiscButton");
  exitButton_ = new QPushButton(QStringLiteral("退出"));
  exitButton_->setObjectName("exitButton");
  // In a dialog, push buttons are auto-default, and Enter could then press one unasked.
  for (QPushButton* button : {upgradeButton_, installDiscButton_, exitButton_}) button->setAutoDefault(false);
  // Stays disabled until the engine enables it through upgradeButtonEnabled.
  upgradeButton_->setEnabled(false);

  auto* right = new QVBoxLayout;
  right->addWidget(notice);
  right->addStretch(1);
  right->addWidget(upgradeButton_);
  right->addWidget(installDiscButton_);
  right->addWidget(exitButton_);

  // As the window's own layout it hands the widgets of both columns to the window, which then
  // deletes them.
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(right);

  connect(upgradeButton_, &QPushButton::clicked, this, &TfrmKelCostProjDown::startDownload);
  connect(installDiscButton_, &QPushButton::clicked, this, &TfrmKelCostProjDown::openInstallDisc);
  // Goes through closeEvent(), so leaving during a run is put off like any other close.
  connect(exitButton_, &QPushButton::clicked, this, &TfrmKelCostProjDown::close);
}

void TfrmKelCostProjDown::connectBridge() {
  connect(&bridge_, &EngineBridge::notesChanged, notesBox_, &QPlainTextEdit::setPlainText);
  connect(&bridge_, &EngineBridge::tabRequested, this,
          [this](Tab tab) { tabs_->setCurrentWidget(tab == Tab::notes ? notesBox_ : logBox_); });
  connect(&bridge_, &EngineBridge::upgradeButtonEnabled, this, [this](bool enabled) {
    // The wish is kept even when a run holds the button back; the end of the run applies it.
    upgradeWanted_ = enabled;
    upgradeButton_->setEnabled(enabled && !running_);
  });
  connect(&bridge_, &EngineBridge::fileLabelChanged, this, [this](const QString& text) {
    fileLabel_->setText(text);
    // An empty text clears the label but does not hide it, so it stays visible once used.
    if (!text.isEmpty()) fileLabel_->show();
  });
  connect(&bridge_, &EngineBridge::countBarChanged, this, [this](bool visible, int position, int maximum) {
    // The range comes first, because a progress bar ignores a value outside its range.
    countBar_->setRange(0, maximum);
    countBar_->setValue(position);
    countBar_->setVisible(visible);
  });
  connect(&bridge_, &EngineBridge::speedChanged, this, &TfrmKelCostProjDown::applySpeed);
  connect(&bridge_, &EngineBridge::closeRequested, this, &TfrmKelCostProjDown::requestClose);
  // A line without a line break becomes one text block, so the line with index n is block n, which
  // replaceLogLine() relies on.
  connect(&bridge_, &EngineBridge::logLineAdded, logBox_, &QPlainTextEdit::appendPlainText);
  connect(&bridge_, &EngineBridge::logLineReplaced, this, &TfrmKelCostProjDown::replaceLogLine);
  connect(&bridge_, &EngineBridge::logCleared, this, [this](const QStringList& kept) {
    logBox_->clear();
    // The kept lines are numbered from 0 again.
    for (const QString& line : kept) logBox_->appendPlainText(line);
  });
}

void TfrmKelCostProjDown::applySpeed(const SpeedDisplay& display) {
  // Without a known maximum the bar keeps its range and value; only the text and what is visible
  // change.
  if (display.maximum > 0) {
    speedBar_->setRange(1, barUnits(display.maximum, display.maximum));
    speedBar_->setValue(barUnits(display.position, display.maximum));
  }
  speedBar_->setVisible(display.barVisible);
  speedLabel_->setText(display.text);
  speedLabel_->setVisible(display.labelVisible);
}

void TfrmKelCostProjDown::replaceLogLine(int index, const QString& line) {
  QTextBlock block = logBox_->document()->findBlockByNumber(index);
  // An index past the end of the log is ignored.
  if (!block.isValid()) return;
  QTextCursor cursor(block);
  // The selection stops before the block's end mark, so the new text replaces the line without
  // joining it to the next one.
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.insertText(line);
}

CheckResult TfrmKelCostProjDown::checkUpgrade(const QString& mode) {
  CheckResult result{Outcome::failed};
  const std::string modeText = mode.toStdString();
  running_ = true;
  try {
    runOffThreadAndWait([&] { result = engine_->CheckUpgrade(modeText); });
  } catch (...) {
    // Without this reset an exception would leave the window refusing to close and ignoring every
    // download.
    running_ = false;
    throw;
  }
  running_ = false;
  upgradeButton_->setEnabled(upgradeWanted_);
  return result;
}

void TfrmKelCostProjDown::startDownload() {
  if (running_) return;
  running_ = true;
  upgradeButton_->setEnabled(false);
  // Shared because both lambdas outlive this call. It starts as failed, so a run that throws is
  // announced as failed.
  auto outcome = std::make_shared<Outcome>(Outcome::failed);
  runOffThread(
      this, [this, outcome] { *outcome = engine_->DownloadFiles(); },
      [this, outcome](std::exception_ptr failure) {
        // Cleared first, as close() below would otherwise only be put off again.
        running_ = false;
        upgradeButton_->setEnabled(upgradeWanted_);
        if (failure) {
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& error) {
            prompt_.reportError(this, QString::fromStdString(error.what()));
          } catch (...) {
            prompt_.reportError(this, QStringLiteral("未知错误"));
          }
        }
        emit downloadFinished(*outcome);
        if (closePending_) close();
      });
}

void TfrmKelCostProjDown::openInstallDisc() {
  // Worked out at each click, so a changed address in the installation's folder counts without a
  // restart.
  const std::string address = install_disc_url(programDir_, engine_->settings());
  if (!address.empty()) opener_(address);
}

void TfrmKelCostProjDown::finishRun() { engine_->finish(); }

void TfrmKelCostProjDown::requestClose() {
  if (running_)
    closePending_ = true;
  else
    close();
}

void TfrmKelCostProjDown::closeEvent(QCloseEvent* event) {
  // Closing during a run takes effect when the run has ended.
  if (running_) {
    closePending_ = true;
    event->ignore();
    return;
  }
  // Forgets the request once it is met, so a later run does not close the window by itself.
  closePending_ = false;
  QDialog::closeEvent(event);
}

void TfrmKelCostProjDown::keyPressEvent(QKeyEvent* event) {
  // Esc cancels a transfer (on its release); it never closes the window.
  if (event->key() == Qt::Key_Escape) {
    // QDialog's own handler would reject the dialog on Esc.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TfrmKelCostProjDown::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sees the events of the whole application. A message box is its own window(), so
    // Esc there cancels nothing here, and the repeats of a held key are skipped. The event is not
    // consumed, so the control still gets it.
    if (key->key() == Qt::Key_Escape && !key->isAutoRepeat() && widget && widget->window() == this)
      engine_->request_cancel();
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmKelCostProjDown::showEvent(QShowEvent* event) {
  // Centres at every show within the area free of panels. For 598 x 394 on a free area of 1920 x
  // 1040 at the origin, (959, 519) minus (298, 196) gives (661, 323). The frame is not counted.
  if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
  QDialog::showEvent(event);
}

}  // namespace lh::patchfetch
