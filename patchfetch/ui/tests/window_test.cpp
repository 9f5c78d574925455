// The window on its own: keys, buttons, closing.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "patchfetch/tests/test_servers.h"
#include "patchfetch/ui/tests/scripted_prompt.h"
#include "patchfetch/ui/upgrade_window.h"

namespace lh::patchfetch {
namespace {

struct WindowFixture {
  test::TempDir folder;
  testing::ScriptedPrompt prompt;
  std::vector<std::string> opened;
  std::unique_ptr<TfrmKelCostProjDown> window;

  void create() {
    EngineConfig config;
    config.program_dir = folder.path();
    window = std::make_unique<TfrmKelCostProjDown>(config, Environment{}, prompt, [this](const std::string& address) {
      opened.push_back(address);
      return true;
    });
  }
  QPushButton* button(const char* name) { return window->findChild<QPushButton*>(name); }
};

TEST(UpgradeWindow, EscSetsTheCancelFlagWhereverTheFocusIsAndNeverClosesTheWindow) {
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
    std::filesystem::remove(f.folder.path() / "KelRoadYgzInstall.ini");
    if (c.installIni) test::write_file(f.folder.path() / "KelRoadYgzInstall.ini", c.installIni);
    f.opened.clear();
    QTest::mouseClick(f.button("installDiscButton"), Qt::LeftButton);
    EXPECT_EQ(f.opened, std::vector<std::string>{c.opened}) << (c.installIni ? c.installIni : "(none)");
  }
}

}  // namespace
}  // namespace lh::patchfetch
