// The real window on a real X server (Xvfb) under a window manager
// (openbox), with a price file of Chinese records open, the find dialog and
// a message box with Qt's own Chinese buttons; each is saved as a PNG
// BUILD/artifacts/ratebook-*.png for people to look at.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QTimer>
#include <chrono>
#include <thread>

#include <xcb/xcb.h>

#include "ratebook/tests/gui_harness.h"
#include "ratebook/ui/find_dialog.h"
#include "ratebook/ui/messages.h"
#include "ratebook/ui/price_grid.h"
#include "ratebook/ui/price_table_model.h"

extern char** environ;

namespace lh::ratebook::testing {
namespace {

namespace fs = std::filesystem;

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Xvfb on a free display number and openbox on it, for the whole program.
class XServer : public ::testing::Environment {
public:
  void SetUp() override {
    // Without the programs the screenshots are skipped; with them, a server
    // that does not come up is a failure.
    if (!on_path("Xvfb") || !on_path("openbox")) return;
    installed_ = true;
    int fds[2];
    if (::pipe(fds) != 0) return;
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    ::close(fds[1]);
    std::string display;
    char c;
    while (xvfb_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(fds[0]);
    if (display.empty()) return;
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    wm_ = spawn({"openbox", "--sm-disable"});
    ready_ = wm_ > 0 && window_manager_running();
  }
  void TearDown() override {
    stop(wm_);
    stop(xvfb_);
  }
  static bool ready() { return ready_; }
  static bool installed() { return installed_; }

  static bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
      const std::size_t end = std::min(dirs.find(':', at), dirs.size());
      if (::access((dirs.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
      at = end + 1;
    }
    return false;
  }

  // Windows mapped before the manager runs stay without a frame: wait until
  // it announces itself on the root window.
  static bool window_manager_running() {
    for (int attempt = 0; attempt < 400; ++attempt) {
      xcb_connection_t* c = xcb_connect(nullptr, nullptr);
      bool found = false;
      if (!xcb_connection_has_error(c)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
          xcb_get_property_reply_t* p = xcb_get_property_reply(
              c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
          found = p && xcb_get_property_value_length(p) > 0;
          free(p);
        }
        free(atom);
      }
      xcb_disconnect(c);
      if (found) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

private:
  pid_t xvfb_ = -1, wm_ = -1;
  static inline bool ready_ = false, installed_ = false;
};

const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new XServer);

fs::path shots() {
  const fs::path dir = fs::path(LH_BINARY_DIR) / "artifacts";
  fs::create_directories(dir);
  return dir;
}

// The whole X screen: the window with the manager's frame around it.
void saveScreen(const std::string& name) {
  QApplication::processEvents();
  QTest::qWait(300);
  const QPixmap shot = QApplication::primaryScreen()->grabWindow(0);
  ASSERT_FALSE(shot.isNull());
  ASSERT_TRUE(shot.save(QString::fromStdString((shots() / ("ratebook-" + name)).string())));
}

class ScreenshotTest : public GuiTest {
protected:
  void SetUp() override {
    if (!XServer::installed()) GTEST_SKIP() << "no Xvfb or openbox (see scripts/install-deps)";
    ASSERT_TRUE(XServer::ready()) << "Xvfb with openbox did not come up";
    GuiTest::SetUp();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    std::vector<PriceRow> rows;
    const char* names[] = {"普通硅酸盐水泥", "中(粗)砂", "碎石", "热轧带肋钢筋", "石油沥青", "原木", "柴油", "生石灰"};
    const char* guige[] = {"P.O 42.5", "", "2-4cm", "HRB400 Φ12", "70号 A级", "", "0号", "块状"};
    const char* units[] = {"t", "m3", "m3", "t", "t", "m3", "kg", "t"};
    for (int i = 0; i < 40; ++i)
      rows.push_back({1000 + i, std::string(names[i % 8]) + (i >= 8 ? " " + std::to_string(i / 8) : ""), guige[i % 8],
                      units[i % 8], 100.5 + i * 37.25});
    fs::create_directories(library());
    write_price_file(library() / "2024年第一期信息价.mdb", rows);
    openThroughMenu(inLibrary("2024年第一期信息价.mdb"));
  }
};

TEST_F(ScreenshotTest, MainWindowWithChineseRecords) {
  EXPECT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()) << "no CJK font installed";
  EXPECT_EQ(window().model().rowCount(), 40);
  clickCell(2, 1);
  saveScreen("main-window.png");
}

// Under a window manager: narrowed, the toolbar shows its overflow arrow;
// widened again to the work area, every button fits and the arrow goes.
TEST_F(ScreenshotTest, TheToolbarsOverflowArrowGoesWhenWidenedAgain) {
  auto* bar = window().findChild<QToolBar*>(QStringLiteral("ToolBar1"));
  QWidget* arrow = bar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"));
  ASSERT_NE(arrow, nullptr);
  const QSize full = window().size();
  window().resize(420, full.height());
  QTRY_VERIFY_WITH_TIMEOUT(window().width() < 500, 3000);
  EXPECT_TRUE(arrow->isVisibleTo(bar));
  window().resize(full);
  QTRY_COMPARE_WITH_TIMEOUT(window().width(), full.width(), 3000);
  QTest::qWait(200);
  saveScreen("toolbar-widened.png");
  EXPECT_FALSE(arrow->isVisibleTo(bar));
}

TEST_F(ScreenshotTest, FindDialog) {
  bool shown = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<ui::FindDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    shown = true;
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("钢筋"));
    QApplication::sendEvent(dialog->textEdit(), &commit);
    saveScreen("find-dialog.png");
    dialog->reject();
  });
  window().find();
  EXPECT_TRUE(shown);
}

// Shows `message` in a real message box over the window, takes the
// screenshot `name` and answers No; returns the box's button texts, sorted.
QStringList shotOfMessage(const std::string& name, const ui::Message& message, QWidget* over) {
  ui::QtMessageSeam real;
  QStringList buttons;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    saveScreen(name);
    box->reject();
  });
  real.showMessage(over, message);
  buttons.sort();
  return buttons;
}

TEST_F(ScreenshotTest, MessageBoxWithQtsChineseButtons) {
  EXPECT_EQ(shotOfMessage("message-box.png", ui::question(ui::text::askDelete.arg(3)), &window()),
            (QStringList{QStringLiteral("否(&N)"), QStringLiteral("是(&Y)")}));
}

// What New and Save as ask before they replace an existing file.
TEST_F(ScreenshotTest, TheQuestionBeforeAFileIsReplaced) {
  EXPECT_EQ(shotOfMessage("overwrite-question.png", ui::question(ui::text::askReplace.arg(QStringLiteral("2024年第一期信息价.mdb"))),
                          &window()),
            (QStringList{QStringLiteral("否(&N)"), QStringLiteral("是(&Y)")}));
}

// A block from a spreadsheet pasted with Ctrl+V over the last three
// records and past the end, then taken back with Ctrl+Z.
TEST_F(ScreenshotTest, APasteAndItsUndo) {
  QApplication::clipboard()->setText(QStringLiteral("1037\t原木 4\t\tm3\t1500\n1038\t柴油 4\t0号\tkg\t8.12\n"
                                                    "1039\t生石灰 4\t块状\tt\t420.5\n1040\t碎石（机制）\t1-2cm\tm3\t88\n"
                                                    "1041\t中(细)砂\t\tm3\t95.5\n"));
  clickCell(37, 0);
  QTest::keyClick(window().grid(), Qt::Key_V, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(window().model().rowCount(), 42);
  saveScreen("paste.png");
  QTest::keyClick(window().grid(), Qt::Key_Z, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(window().model().rowCount(), 40);
  saveScreen("undo.png");
}

// Window shortcuts reach the window only through a real window system's
// focus: Ctrl+S saves as the toolbar's 保存 does, the value still in the
// open cell editor too.
TEST_F(ScreenshotTest, CtrlSSavesTheRecordBeingTyped) {
  clickCell(1, column("DJValue"));
  typeKeys(QStringLiteral("61.5"));
  ASSERT_NE(openEditor(), nullptr);
  press(Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(exported_rows(library() / "2024年第一期信息价.mdb").at(1).at(5), "61.5000");
  EXPECT_EQ(window().statusText(), ui::text::statusSaved);
}

// Texts of one property of every window of the tree (window managers
// reparent, so the whole tree is walked).
std::vector<std::string> window_texts(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property) {
  std::vector<std::string> out;
  if (xcb_get_property_reply_t* p = xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr)) {
    const auto* v = static_cast<const char*>(xcb_get_property_value(p));
    if (int n = xcb_get_property_value_length(p); n > 0) out.emplace_back(v, static_cast<std::size_t>(n));
    free(p);
  }
  if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr)) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
      for (std::string& t : window_texts(c, children[i], property)) out.push_back(std::move(t));
    free(tree);
  }
  return out;
}

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(r);
  return a;
}

// "ratebook FILE", as a file manager's "open with" runs it, opens FILE.
TEST(ProgramStart, AFileOnTheCommandLineIsOpenedAtStart) {
  if (!XServer::installed()) GTEST_SKIP() << "no Xvfb or openbox (see scripts/install-deps)";
  ASSERT_TRUE(XServer::ready()) << "Xvfb with openbox did not come up";
  TempFolder tmp;
  fs::copy_file(fs::path(LH_BINARY_DIR) / "ratebook" / "ratebook", tmp / "ratebook");
  const fs::path file = tmp / "命令行.mdb";
  write_price_file(file, {{1, "水泥", "P.O 42.5", "t", 380}, {2, "中(粗)砂", "", "m3", 95}});
  fs::create_directories(tmp / "信息价");
  jet::Database::create((tmp / "信息价" / "系统库.mdb").string()).execute("Create Table 基价表 ([Code] Integer)");
  // What the program keeps between runs goes into the test's folder.
  ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
  // A file manager may pass the name relative to the folder it starts in.
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp.path());
  const pid_t program = spawn({(tmp / "ratebook").string(), file.filename().string()});
  fs::current_path(cwd);
  ASSERT_GT(program, 0);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const std::string title = "管理信息价文件 - 命令行.mdb";
  bool found = false;
  for (int attempt = 0; attempt < 200 && !found; ++attempt) {
    for (const std::string& t : window_texts(c, root, atom(c, "_NET_WM_NAME"))) found = found || t == title;
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bool classed = false;
  for (const std::string& t : window_texts(c, root, XCB_ATOM_WM_CLASS)) classed = classed || t.find("ratebook") != std::string::npos;
  xcb_disconnect(c);
  EXPECT_TRUE(found) << "no window titled " << title;
  EXPECT_TRUE(classed);
  // The program made its library folder beside itself.
  EXPECT_TRUE(fs::is_directory(tmp / "信息价" / "信息价文件库"));
  application();
  saveScreen("program-started-with-file.png");
  stop(program);
}

}  // namespace
}  // namespace lh::ratebook::testing
