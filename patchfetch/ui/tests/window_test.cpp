// The window on its own: keys, buttons, message boxes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTest>

#include "patchfetch/tests/test_servers.h"
#include "patchfetch/ui/tests/scripted_prompt.h"
#include "patchfetch/ui/upgrade_window.h"

namespace lh::patchfetch {
namespace {

// The window keeps a reference to prompt and its opener captures this fixture, so a fixture must
// stay where it was made. Members are destroyed in reverse order: window, declared last, goes
// first, while the prompt, the opened list and the folder still exist.
struct WindowFixture {
  test::TempDir folder;
  testing::ScriptedPrompt prompt;
  std::vector<std::string> opened;
  std::unique_ptr<TfrmKelCostProjDown> window;

  // Kept apart from construction so that a test can first write files into the folder; creating
  // the window reads the installation's settings.
  void create() {
    EngineConfig config;
    config.program_dir = folder.path();
    // Records the address in place of opening it; a test compares opened with what it expects.
    window = std::make_unique<TfrmKelCostProjDown>(config, Environment{}, prompt, [this](const std::string& address) {
      opened.push_back(address);
      return true;
    });
  }
  QPushButton* button(const char* name) { return window->findChild<QPushButton*>(name); }
};

// A key click is a press and a release. The window's keyPressEvent swallows the press, and its
// application-wide event filter turns the release into the cancel request.
TEST(UpgradeWindow, EscSetsTheCancelFlagWhereverTheFocusIsAndNeverClosesTheWindow) {
  // Each control gets a new window, because the flag set through one control would fail the check
  // that it starts unset for the next.
  for (const char* focus : {"logBox", "exitButton", "tabs"}) {
    WindowFixture f;
    f.create();
    f.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
    ASSERT_FALSE(f.window->engine().cancel_requested());
    QWidget* target = f.window->findChild<QWidget*>(focus);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Escape);
    EXPECT_TRUE(f.window->engine().cancel_requested()) << focus;
    EXPECT_TRUE(f.window->isVisible()) << focus;
  }
}

// patchfetch.ini is written before the window exists, KelRoadYgzInstall.ini anew before each
// click. One window serves all four cases, so the second file has to be read at the click. An
// empty url counts as none and gives the default; [WEB] with URL is found like [web] with url.
TEST(UpgradeWindow, InstallDiscOpensTheAddressOfTheMomentOrTheDefault) {
  WindowFixture f;
  test::write_file(f.folder.path() / "patchfetch.ini", "[APP]\r\nInstallDiscUrl=http://example.invalid/默认.iso\r\n");
  f.create();
  const struct {
    const char* installIni;  // nullptr: no KelRoadYgzInstall.ini
    const char* opened;
  } cases[] = {
      {nullptr, "http://example.invalid/默认.iso"},
      {"[web]\r\nurl=\r\n", "http://example.invalid/默认.iso"},
      {"[web]\r\nurl=http://example.invalid/盘2.iso\r\n", "http://example.invalid/盘2.iso"},
      {"[WEB]\r\nURL=ftp://example.invalid/盘3.iso\r\n", "ftp://example.invalid/盘3.iso"},
  };
  for (const auto& c : cases) {
    // Removing a file that does not exist is no error, as in the first round.
    std::filesystem::remove(f.folder.path() / "KelRoadYgzInstall.ini");
    if (c.installIni) test::write_file(f.folder.path() / "KelRoadYgzInstall.ini", c.installIni);
    f.opened.clear();
    QTest::mouseClick(f.button("installDiscButton"), Qt::LeftButton);
    EXPECT_EQ(f.opened, std::vector<std::string>{c.opened}) << (c.installIni ? c.installIni : "(none)");
  }
}

// The real message boxes behind the prompt: the engine's text, title and
// icon, Qt's standard buttons in Chinese, and the button pressed as the answer.
TEST(MessageBoxPrompt, ShowsTheMessageWithChineseButtonsAndAnswersWithTheButtonPressed) {
  const struct {
    Message message;
    QMessageBox::Icon icon;
    QMessageBox::StandardButton press;
    Answer answer;
    std::vector<std::pair<QMessageBox::StandardButton, const char*>> buttons;
  } cases[] = {
      {{MessageId::confirm_cancel, "确认是否中断退出?", "提示", MessageIcon::question, MessageButtons::yes_no},
       QMessageBox::Question, QMessageBox::No, Answer::no, {{QMessageBox::Yes, "是"}, {QMessageBox::No, "否"}}},
      {{MessageId::confirm_cancel, "确认是否中断退出?", "提示", MessageIcon::question, MessageButtons::yes_no},
       QMessageBox::Question, QMessageBox::Yes, Answer::yes, {{QMessageBox::Yes, "是"}, {QMessageBox::No, "否"}}},
      {{MessageId::offline, "在线升级失败，请确保网络畅通，或服务器繁忙，请过几分钟再尝试！", "提示", MessageIcon::warning},
       QMessageBox::Warning, QMessageBox::Ok, Answer::ok, {{QMessageBox::Ok, "确定"}}},
      {{MessageId::transfer_failed, "<b>550</b> Not available.", "错误信息！", MessageIcon::error}, QMessageBox::Critical,
       QMessageBox::Ok, Answer::ok, {{QMessageBox::Ok, "确定"}}},
  };
  MessageBoxPrompt prompt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.text);
    bool seen = false;
    // ask() returns only once the box is answered, so the checks are queued beforehand and run in
    // the box's own event loop. The click at the end closes the box and lets ask() return.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_TRUE(box);
      seen = true;
      EXPECT_EQ(box->windowTitle(), QString::fromStdString(c.message.title));
      EXPECT_EQ(box->text(), QString::fromStdString(c.message.text));
      EXPECT_EQ(box->textFormat(), Qt::PlainText) << "a server's error text is shown as it is";
      EXPECT_EQ(box->icon(), c.icon);
      EXPECT_EQ(box->buttons().size(), static_cast<qsizetype>(c.buttons.size()));
      for (const auto& [button, text] : c.buttons) {
        ASSERT_TRUE(box->button(button));
        // Contains rather than equals, as a button's text may also carry a shortcut mark.
        EXPECT_TRUE(box->button(button)->text().contains(QString::fromUtf8(text))) << box->button(button)->text().toStdString();
      }
      box->button(c.press)->click();
    });
    EXPECT_EQ(prompt.ask(nullptr, c.message), c.answer);
    // An ASSERT in the lambda leaves only the lambda; this shows that it got as far as the box.
    EXPECT_TRUE(seen);
  }
}

}  // namespace
}  // namespace lh::patchfetch
