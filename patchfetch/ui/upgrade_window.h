#pragma once
// The upgrader's window: the upgrade notes and the log on two tabs, the
// progress of a run, a notice, and the buttons "在线升级", "下载安装盘" and
// "退出". It owns the engine; runs of the engine go off the window's thread
// and report back through an EngineBridge.

#include <QDialog>
#include <QString>
#include <filesystem>
#include <memory>

#include "patchfetch/core/desktop/desktop_opener.h"
#include "patchfetch/core/engine.h"
#include "patchfetch/ui/engine_bridge.h"
#include "patchfetch/ui/message_prompt.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace lh::patchfetch {

class TfrmKelCostProjDown : public QDialog {
  Q_OBJECT

 public:
  // Creating the window reads the settings of the installation.
  TfrmKelCostProjDown(const EngineConfig& config, const Environment& environment, MessagePrompt& prompt,
                      DesktopOpener opener, QWidget* parent = nullptr);
  ~TfrmKelCostProjDown() override;

  UpgradeEngine& engine() { return *engine_; }
  // True while a run of the engine is going on.
  bool isRunning() const { return running_; }

  // The check of the start, off the window's thread; questions are shown
  // meanwhile. Rethrows what the engine threw.
  CheckResult checkUpgrade(const QString& mode);
  // After the window has closed.
  void finishRun();

 signals:
  // A download run ended with this outcome (after the window shows it).
  void downloadFinished(lh::patchfetch::Outcome outcome);

 public slots:
  void startDownload();     // "在线升级"
  void openInstallDisc();   // "下载安装盘"

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void buildWidgets();
  void connectBridge();
  void applySpeed(const SpeedDisplay& display);
  void replaceLogLine(int index, const QString& line);
  void requestClose();

  std::filesystem::path programDir_;
  MessagePrompt& prompt_;
  DesktopOpener opener_;
  EngineBridge bridge_;
  std::unique_ptr<UpgradeEngine> engine_;

  bool running_ = false;
  bool closePending_ = false;
  bool upgradeWanted_ = false;  // the engine's last word on "在线升级"

  QTabWidget* tabs_ = nullptr;
  QPlainTextEdit* notesBox_ = nullptr;
  QPlainTextEdit* logBox_ = nullptr;
  QProgressBar* countBar_ = nullptr;
  QLabel* fileLabel_ = nullptr;
  QProgressBar* speedBar_ = nullptr;
  QLabel* speedLabel_ = nullptr;
  QPushButton* upgradeButton_ = nullptr;
  QPushButton* installDiscButton_ = nullptr;
  QPushButton* exitButton_ = nullptr;
};

}  // namespace lh::patchfetch
