// The window on a real X server with a window manager, as a user sees it:
// screenshots saved in the build folder (artifacts/) for a person to look at,
// checked here for what a program can check (a title bar, a font for the
// Chinese texts).

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "patchfetch/core/desktop/tests/xvfb_display.h"
#include "patchfetch/ui/chinese_locale.h"
#include "patchfetch/ui/tests/window_run.h"
#include "patchfetch/ui/upgrade_window.h"

namespace lh::patchfetch {
namespace {

std::string desktop;  // the display, once Xvfb and the window manager run

// The frame the window manager put around the window, from the X server
// (Qt learns of it only later).
std::optional<testing::ScreenRect> frameOf(QWidget& window) {
  return testing::frame_of(desktop, static_cast<xcb_window_t>(window.winId()));
}

// The window with its frame, as it is on the screen once it has painted
// what it shows now.
QImage grabOnScreen(QWidget& window) {
  window.repaint();
  QTest::qWait(150);
  const auto frame = frameOf(window);
  EXPECT_TRUE(frame);
  if (!frame) return {};
  return window.screen()->grabWindow(0, frame->x, frame->y, frame->width, frame->height).toImage();
}

std::filesystem::path saveArtifact(const QImage& image, const std::string& name) {
  const auto folder = std::filesystem::path(LH_BINARY_DIR) / "artifacts";
  std::filesystem::create_directories(folder);
  const auto file = folder / name;
  EXPECT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
  return file;
}

TEST(WindowOnADesktop, ShowsTheChineseWindowWithItsTitleBarAndSavesScreenshots) {
  if (desktop.empty()) GTEST_SKIP() << "Xvfb or openbox is not installed";
  ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()) << "no font for Chinese text";

  // Sorted by name, the small file comes first: its log line is there while
  // the big one is on its way.
  testing::WindowRun run({{"KelCost.dll", std::string(384 * 1024, 'k')}, {"Help\\使用说明.txt", "说明\r\n"}},
                          "本次升级内容：\n1. 修正汇总表的合计\n2. 新增2026年第一季度信息价", {"--rate", "65536"});
  TfrmKelCostProjDown window(run.config(), run.environment, run.prompt, {});
  ASSERT_TRUE(window.checkUpgrade("S").show_window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The window manager frames the window: a title bar above it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return frameOf(window).has_value(); }, 5000));
  const auto frame = *frameOf(window);
  EXPECT_GT(frame.height, window.height());
  // Centred on the screen (give or take the frame's borders).
  const QRect screen = window.screen()->geometry();
  EXPECT_NEAR(frame.x + frame.width / 2, screen.center().x(), 8);
  EXPECT_NEAR(frame.y + frame.height / 2, screen.center().y(), 40);
  EXPECT_EQ(window.size(), QSize(598, 394));
  const QImage notes = grabOnScreen(window);
  EXPECT_GT(notes.height(), window.height());
  saveArtifact(notes, "patchfetch-window-notes.png");

  QSignalSpy finished(&window, &TfrmKelCostProjDown::downloadFinished);
  QTest::mouseClick(window.findChild<QPushButton*>("upgradeButton"), Qt::LeftButton);
  auto* speedBar = window.findChild<QProgressBar*>("speedBar");
  ASSERT_TRUE(QTest::qWaitFor([&] { return speedBar->isVisible() && speedBar->value() > 1; }, 10000));
  saveArtifact(grabOnScreen(window), "patchfetch-window-download.png");
  // Esc and Yes end the run without waiting for the rest.
  QTest::keyClick(&window, Qt::Key_Escape);
  ASSERT_TRUE(finished.wait(15000));
  EXPECT_EQ(finished[0][0].value<Outcome>(), Outcome::failed);
}

}  // namespace
}  // namespace lh::patchfetch

#if defined(__SANITIZE_ADDRESS__)
// Qt's X11 platform asks the session bus about the desktop; libdbus keeps
// what it read until exit. Not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  std::unique_ptr<lh::patchfetch::testing::XvfbDisplay> display;
  std::unique_ptr<lh::patchfetch::testing::WindowManager> windowManager;
  if (!listing) {
    display = std::make_unique<lh::patchfetch::testing::XvfbDisplay>();
    if (display->started()) windowManager = std::make_unique<lh::patchfetch::testing::WindowManager>(display->name());
  }
  if (windowManager && windowManager->started()) lh::patchfetch::desktop = display->name();
  if (!lh::patchfetch::desktop.empty()) {
    qputenv("DISPLAY", QByteArray::fromStdString(display->name()));
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  int result = 0;
  {
    QApplication application(argc, argv);
    QApplication::setApplicationName("patchfetch");
    lh::patchfetch::installChineseTranslations(application);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}
