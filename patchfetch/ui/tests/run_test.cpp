// Whole runs through the window against a real FTP server: what the user
// sees, in which order, and what ends up installed.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "patchfetch/core/desktop/tests/xvfb_display.h"
#include "patchfetch/core/desktop/window_search.h"
#include "patchfetch/core/manifest.h"
#include "patchfetch/ui/check_upgrade.h"
#include "patchfetch/ui/tests/window_run.h"
#include "patchfetch/ui/upgrade_window.h"

namespace lh::patchfetch {
namespace {

using testing::WindowRun;

// WindowRun turns this map into manifest entries in key order. "KelCost.dll" comes first because
// 'K' sorts below the first UTF-8 byte of the Chinese name, and the log lines expected below
// follow that order.
const std::map<std::string, std::string> kServed = {
    {"KelCost.dll", std::string(40000, 'k')},
    {"报表\\汇总表.txt", "第一版汇总表\r\n"},
};
const std::string kRemark = "本次升级：\n1. 修正汇总表";

// Finds a widget by type and object name, so the object names the window sets are part of what
// these tests rely on. A renamed widget shows up as a failure that prints the name looked for.
template <class T>
T* part(QWidget* window, const char* name) {
  T* widget = window->findChild<T*>(name);
  EXPECT_TRUE(widget) << name;
  return widget;
}

// Skipping empty parts makes an empty log an empty list instead of a list with one empty string.
QStringList logLines(QWidget* window) {
  return part<QPlainTextEdit>(window, "logBox")->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// Runs `then` once the window is on the screen (the check before it serves
// the event loop too, so a single shot would come too early).
void whenShown(QTimer& poll, std::function<void(TfrmKelCostProjDown*)> then) {
  // The slot refers to the caller's timer, so the timer has to outlive the wait; the callback
  // itself is copied.
  QObject::connect(&poll, &QTimer::timeout, [&poll, then] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* window = qobject_cast<TfrmKelCostProjDown*>(widget); window && window->isVisible()) {
        // Stopped before the callback runs, so that it runs once even if it serves the event loop
        // itself.
        poll.stop();
        return then(window);
      }
  });
  poll.start(10);
}

// CheckUpgrade blocks until the window is done with, so everything about the window is checked
// from callbacks inside its event loop. The first callback clicks the upgrade button, the
// downloadFinished handler clicks the exit button, and only then do the checks after CheckUpgrade
// run.
TEST(UpgradeRunThroughTheWindow, FindsDownloadsAndInstallsWithTheMessagesInOrder) {
  WindowRun run(kServed, kRemark);
  run.environment.main_program_running = [] { return false; };
  // Stays empty if downloadFinished never comes, which makes the comparison after the run fail.
  std::optional<Outcome> downloaded;
  int speed_updates = 0, count_ahead = 0;
  QTimer poll;
  whenShown(poll, [&](TfrmKelCostProjDown* window) {
    EXPECT_EQ(window->windowTitle(), "Ruvia(营改增)在线升级");
    EXPECT_EQ(window->size(), QSize(598, 394));
    auto* tabs = part<QTabWidget>(window, "tabs");
    EXPECT_EQ(tabs->tabText(0), "升级说明");
    EXPECT_EQ(tabs->tabText(1), "升级日志");
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(part<QPlainTextEdit>(window, "notesBox")->toPlainText(), QString::fromStdString(kRemark));
    EXPECT_EQ(part<QLabel>(window, "fileLabel")->text(), "检查到有[2]个下文件");
    EXPECT_TRUE(part<QLabel>(window, "fileLabel")->isVisible());
    EXPECT_FALSE(part<QProgressBar>(window, "countBar")->isVisible());
    EXPECT_FALSE(part<QProgressBar>(window, "speedBar")->isVisible());
    auto* upgrade = part<QPushButton>(window, "upgradeButton");
    ASSERT_TRUE(upgrade->isEnabled());
    // Finding files is shown by the window alone; no message may have been asked so far.
    EXPECT_TRUE(run.prompt.asked.empty());

    // The signal comes after the surrounding callback has returned, so its locals window and
    // upgrade are captured by value. The references reach only variables of the test body, which
    // live until the end.
    QObject::connect(window, &TfrmKelCostProjDown::downloadFinished, window, [&, window, upgrade](Outcome outcome) {
      downloaded = outcome;
      EXPECT_EQ(part<QTabWidget>(window, "tabs")->currentIndex(), 1);
      EXPECT_EQ(logLines(window), QStringList({"KelCost.dll   成功升级!", "报表\\汇总表.txt   成功升级!"}));
      EXPECT_FALSE(upgrade->isEnabled()) << "a successful run leaves nothing more to fetch";
      EXPECT_FALSE(part<QProgressBar>(window, "countBar")->isVisible());
      EXPECT_FALSE(part<QProgressBar>(window, "speedBar")->isVisible());
      EXPECT_TRUE(part<QLabel>(window, "fileLabel")->text().isEmpty());
      EXPECT_TRUE(part<QLabel>(window, "speedLabel")->text().isEmpty());
      // Ends the window's loop; without this click CheckUpgrade would not return.
      QTest::mouseClick(part<QPushButton>(window, "exitButton"), Qt::LeftButton);
    });
    // The count bar counts finished files: while a file still arrives it
    // never reads as complete.
    auto* count_bar = part<QProgressBar>(window, "countBar");
    QObject::connect(part<QProgressBar>(window, "speedBar"), &QProgressBar::valueChanged, window, [&, count_bar](int) {
      ++speed_updates;
      if (count_bar->value() >= count_bar->maximum()) ++count_ahead;
    });
    // The click is handled before mouseClick returns, so the next check sees the button as
    // startDownload left it.
    QTest::mouseClick(upgrade, Qt::LeftButton);
    EXPECT_FALSE(upgrade->isEnabled()) << "no second run while one is going on";
  });

  // The opener only answers true, so nothing is started on the desktop.
  EXPECT_EQ(CheckUpgrade("", run.config(), run.environment, run.prompt, [](const std::string&) { return true; }),
            Outcome::upgraded);
  EXPECT_EQ(downloaded, Outcome::upgraded);
  // Guards the next check: with no speed update at all, count_ahead would be 0 without having
  // tested anything.
  EXPECT_GT(speed_updates, 0);
  EXPECT_EQ(count_ahead, 0);
  ASSERT_EQ(run.prompt.asked.size(), 1u);
  EXPECT_EQ(run.prompt.asked[0].id, MessageId::upgraded);
  EXPECT_EQ(run.prompt.asked[0].text, "成功升级！！");
  EXPECT_EQ(run.prompt.asked[0].title, "提示");
  // The engine runs off the window's thread, but Qt widgets may only be used on it, so the
  // question has to be brought back there.
  EXPECT_TRUE(run.prompt.asked[0].onWindowThread);
  for (const auto& [mc, content] : kServed) EXPECT_EQ(test::read_file(run.installation.installed(mc)), content) << mc;
  // A finished run leaves the manifest under its final name, and neither the temporary manifest
  // nor staged files.
  EXPECT_TRUE(std::filesystem::exists(run.installation.program_dir() / kManifestName));
  EXPECT_FALSE(std::filesystem::exists(run.installation.program_dir() / kTempManifestName));
  EXPECT_FALSE(run.installation.staging_left());
}

// Three situations times three modes give nine runs, each with an installation and server of its
// own. "S" and "s" must behave alike, and the empty mode must ask nothing.
TEST(UpgradeRunThroughTheWindow, ModeSReportsEveryOutcomeAndTheSilentModeNone) {
  const struct {
    const char* what;
    bool online;
    bool reachable;
    bool upToDate;
    MessageId id;
    const char* text;
  } cases[] = {
      {"offline", false, true, false, MessageId::offline, "在线升级失败，请确保网络畅通，或服务器繁忙，请过几分钟再尝试！"},
      {"unreachable", true, false, false, MessageId::cannot_connect, "在线升级失败，无法连接服务器，请稍候试！"},
      {"up to date", true, true, true, MessageId::nothing_to_upgrade, "没有可升级的文件！"},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"S", "s", ""}) {
      SCOPED_TRACE(std::string(c.what) + ", mode \"" + mode + "\"");
      WindowRun run(kServed, kRemark);
      run.environment.is_online = [&] { return c.online; };
      // Replaces the server address WindowRun has configured with a loopback port where no server
      // of the test listens.
      if (!c.reachable) run.installation.configure("127.0.0.1:1");
      // Installs the very bytes that are served, so their MD5 sums equal those in the manifest and
      // nothing is left to fetch.
      if (c.upToDate)
        for (const auto& [mc, content] : kServed) run.installation.install(mc, content);
      EXPECT_NE(CheckUpgrade(mode, run.config(), run.environment, run.prompt, {}), Outcome::window_pending);
      if (*mode == '\0') {
        EXPECT_TRUE(run.prompt.asked.empty());
        // The silent mode has no message to look at, so the checks on the first one are skipped.
        continue;
      }
      ASSERT_EQ(run.prompt.asked.size(), 1u);
      EXPECT_EQ(run.prompt.asked[0].id, c.id);
      EXPECT_EQ(run.prompt.asked[0].text, c.text);
      EXPECT_EQ(run.prompt.asked[0].title, "提示");
      EXPECT_TRUE(run.prompt.asked[0].onWindowThread);
      if (c.id == MessageId::offline) {
        EXPECT_EQ(run.prompt.asked[0].icon, MessageIcon::warning);
      }
    }
  }
}

// Esc during a slow transfer (the server sends a third of the file a
// second): the question comes at the next progress event, Yes aborts the
// transfer, nothing is installed, and the window, closed by the user
// meanwhile, goes when the run has ended.
TEST(UpgradeRunThroughTheWindow, EscDuringATransferAsksAndYesAbortsIt) {
  // The file has 393216 bytes, six times the 65536 given as the rate, so the transfer is still
  // going on when the key press and the close arrive.
  WindowRun run({{"KelCost.dll", std::string(384 * 1024, 'k')}}, kRemark, {"--rate", "65536"});
  // Built directly instead of through CheckUpgrade, so the test serves the event loop itself and
  // can still look at the window after it has closed. It is declared after run because it keeps a
  // reference to run.prompt.
  TfrmKelCostProjDown window(run.config(), run.environment, run.prompt, {});
  ASSERT_TRUE(window.checkUpgrade("").show_window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  int ticks = 0;  // the window's thread keeps serving its loop during the transfer
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);
  auto* speedBar = part<QProgressBar>(&window, "speedBar");
  // Set up before the click, so the signal cannot be missed.
  QSignalSpy finished(&window, &TfrmKelCostProjDown::downloadFinished);
  QTest::mouseClick(part<QPushButton>(&window, "upgradeButton"), Qt::LeftButton);
  // Waits until the transfer is visibly under way; the bar being below its maximum then shows that
  // the file is still arriving.
  ASSERT_TRUE(QTest::qWaitFor([&] { return speedBar->isVisible() && speedBar->value() > 1; }, 10000));
  EXPECT_LT(speedBar->value(), speedBar->maximum());
  EXPECT_TRUE(part<QLabel>(&window, "speedLabel")->text().startsWith("当前下载速度:"));
  EXPECT_TRUE(part<QLabel>(&window, "speedLabel")->text().endsWith(" KB/s"));
  EXPECT_EQ(part<QLabel>(&window, "fileLabel")->text(), "下载第1个,共1个，文件名:KelCost.dll");
  // Esc goes to the log box and not to the window, so a key press that lands on a child widget is
  // covered too.
  QTest::keyClick(part<QPlainTextEdit>(&window, "logBox"), Qt::Key_Escape);
  window.close();
  EXPECT_TRUE(window.isVisible()) << "closing waits for the end of the run";

  // No answer function is set, so ScriptedPrompt says Yes to the yes_no question, and that aborts
  // the transfer.
  ASSERT_TRUE(finished.wait(15000));
  EXPECT_GT(ticks, 5);
  EXPECT_EQ(finished[0][0].value<Outcome>(), Outcome::failed);
  ASSERT_FALSE(run.prompt.asked.empty());
  EXPECT_EQ(run.prompt.asked[0].id, MessageId::confirm_cancel);
  EXPECT_EQ(run.prompt.asked[0].text, "确认是否中断退出?");
  EXPECT_EQ(run.prompt.asked[0].buttons, MessageButtons::yes_no);
  EXPECT_EQ(run.prompt.asked[0].icon, MessageIcon::question);
  // The close asked for during the run has been carried out by now.
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(std::filesystem::exists(run.installation.installed("KelCost.dll")));
  EXPECT_FALSE(std::filesystem::exists(run.installation.program_dir() / kManifestName));
  EXPECT_FALSE(run.installation.staging_left());
}

// The main program's window on a real X display: installing waits at the
// message until that window is gone, and installs nothing before.
TEST(UpgradeRunThroughTheWindow, InstallWaitsUntilTheMainProgramsWindowHasClosed) {
  // Declared first and so destroyed last: the main program's window and the search for it both use
  // this display.
  lh::patchfetch::testing::XvfbDisplay display;
  if (!display.started()) GTEST_SKIP() << "Xvfb is not installed";
  WindowRun run(kServed, kRemark);
  run.environment.main_program_running = [&] { return window_of_class_exists("KELGLYGZCost", display.name().c_str()); };
  // Held by pointer so that the answer function can destroy it in the middle of the run.
  auto mainProgram = std::make_unique<lh::patchfetch::testing::X11Window>(display.name(), "kelglygz", "KELGLYGZCost",
                                                                          /*framed=*/true);
  int waits = 0;
  // The first OK leaves the main program's window open, so the engine asks again. At the second
  // question waits becomes 2 and the window is destroyed, the next search finds nothing, and
  // installing goes on. Each time, the file must still be absent.
  run.prompt.answer = [&](const Message& message) {
    if (message.id == MessageId::main_program_running) {
      EXPECT_FALSE(std::filesystem::exists(run.installation.installed("KelCost.dll")))
          << "installed while the main program runs";
      EXPECT_EQ(message.text, "程序正在升级，先退出主程序，再按确定！");
      EXPECT_EQ(message.title, "提示");
      if (++waits == 2) mainProgram.reset();  // the user closes it at the second time of asking
    }
    return Answer::ok;
  };
  TfrmKelCostProjDown window(run.config(), run.environment, run.prompt, {});
  ASSERT_TRUE(window.checkUpgrade("").show_window);
  window.show();
  QSignalSpy finished(&window, &TfrmKelCostProjDown::downloadFinished);
  QTest::mouseClick(part<QPushButton>(&window, "upgradeButton"), Qt::LeftButton);
  ASSERT_TRUE(finished.wait(15000));
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(finished[0][0].value<Outcome>(), Outcome::upgraded);
  for (const auto& [mc, content] : kServed) EXPECT_EQ(test::read_file(run.installation.installed(mc)), content) << mc;
  // Two waits and then the success message, with nothing asked in between.
  EXPECT_EQ(run.prompt.ids(),
            std::vector<MessageId>({MessageId::main_program_running, MessageId::main_program_running, MessageId::upgraded}));
}

}  // namespace
}  // namespace lh::patchfetch
