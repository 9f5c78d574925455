// The real main window on the offscreen platform, driven through its
// toolbar, menus, grid and keyboard; every message box is answered by the
// scripted seam, so a message that should not appear fails the test.

#include <fstream>
#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QToolBar>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <QTreeView>

#include "ratebook/tests/gui_harness.h"
#include "ratebook/ui/find_dialog.h"
#include "ratebook/ui/messages.h"
#include "ratebook/ui/price_grid.h"
#include "ratebook/ui/price_table_model.h"

namespace lh::ratebook::testing {
namespace {

namespace fs = std::filesystem;
namespace text = ui::text;
using Rows = std::vector<std::vector<QString>>;

// Many tests count on these values: five rows, codes ascending from 101 so that 106 is free,
// prices out of code order (lowest 60 in row 1, highest 4200 in row 3), and the unit m3 in rows 1,
// 2 and 4.
const std::vector<PriceRow> kSample = {
    {101, "水泥", "P.O 42.5", "t", 300.5}, {102, "中砂", "", "m3", 60}, {103, "碎石", "2-4cm", "m3", 75.25},
    {104, "钢筋", "HRB400 Φ12", "t", 4200}, {105, "木材", "", "m3", 1500},
};

// Also takes texts known only at run time, such as the members of case tables, which
// QStringLiteral cannot.
QString q(const char* s) { return QString::fromUtf8(s); }

// sample puts a file on disk behind the window's back; openSample then opens it through the menu,
// which adds one entry to seam_.dialogs.
class WindowTest : public GuiTest {
protected:
  fs::path sample(const std::string& name = "样例.mdb", const std::vector<PriceRow>& rows = kSample) {
    fs::create_directories(library());
    write_price_file(library() / name, rows);
    return library() / name;
  }
  void openSample(const std::string& name = "样例.mdb") {
    openThroughMenu(QString::fromStdString(sample(name).string()));
  }
};

// ---- start, toolbar, menus ---------------------------------------------------------

TEST_F(WindowTest, StartsWithoutAFileOnTheWorkAreaWithTheLibraryFolderMade) {
  EXPECT_EQ(window().windowTitle(), text::caption);
  EXPECT_EQ(window().statusText(), q("提示: 请打开一个信息价文件。"));
  // SetUp does not create this folder, so its presence shows that the start made it.
  EXPECT_TRUE(fs::is_directory(library()));
  const QRect area = window().screen()->availableGeometry();
  EXPECT_EQ(window().frameGeometry().topLeft(), area.topLeft());
  EXPECT_TRUE(area.contains(window().frameGeometry()));
  // The window may be up to 20 pixels narrower than the work area.
  EXPECT_GE(window().width(), area.width() - 20);
  EXPECT_TRUE(window().systemLibrary().is_open());
}

TEST_F(WindowTest, AMissingSystemLibraryIsReportedAndTheWindowStillWorks) {
  // SetUp has already started a window with the library present; the file is removed for the
  // second start below.
  fs::remove(program_ / "信息价" / "系统库.mdb");
  // The message comes up inside startWindow, so the answer has to be waiting.
  seam_.answer(QMessageBox::Ok);
  startWindow();
  const ShownMessage m = only();
  EXPECT_EQ(m.icon, QMessageBox::Critical);
  EXPECT_TRUE(m.text.contains(q("系统库.mdb"))) << m.text.toStdString();
  openSample();
  EXPECT_EQ(window().model().rowCount(), 5);
}

TEST_F(WindowTest, ToolbarButtonsAndTheirMenusInOrderOpeningUnderTheButton) {
  std::vector<QString> texts;
  // The name prefix keeps out tool buttons that Qt adds to the bar itself, such as the overflow
  // arrow.
  for (QToolButton* b : window().findChild<QToolBar*>(QStringLiteral("ToolBar1"))->findChildren<QToolButton*>())
    if (b->objectName().startsWith(QStringLiteral("btn"))) texts.push_back(b->text());
  const std::vector<QString> expected = {q("打开(&O)"), q("关闭(&C)"), q("新建(&N)..."), q("另存(&A)..."),
                                         q("添加(&P)"), q("删除(&D)"), q("保存(&S)"),   q("排序(&V)"),
                                         q("查找(&F)..."), q("导入")};
  EXPECT_EQ(texts, expected);
  // "本地文件库(&K)..." asks the shell to show the library folder.
  const QPoint offset = chooseFromButton("btnOpen", q("本地文件库(&K)..."));
  // Zero means that the menu's top-left corner lies exactly on the button's bottom-left corner.
  EXPECT_EQ(offset, QPoint(0, 0));
  EXPECT_EQ(seam_.openedFolders, std::vector<QString>{QString::fromStdString(library().string())});
}

// Flattens a menu to one text per entry: "-" for a separator, and for a submenu its title, a colon
// and its entries separated by spaces. It goes one level deep, so a whole menu can be compared in
// one check.
std::vector<QString> menuOutline(const QMenu* menu) {
  std::vector<QString> out;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      out.push_back(QStringLiteral("-"));
    } else if (a->menu()) {
      QString sub = a->text() + QStringLiteral(":");
      for (QAction* s : a->menu()->actions()) sub += QStringLiteral(" ") + s->text();
      out.push_back(sub);
    } else {
      out.push_back(a->text());
    }
  }
  return out;
}

TEST_F(WindowTest, TheGridsContextMenuOffersTheSameCommands) {
  openSample();
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), window().grid()->viewport()->mapToGlobal(QPoint(20, 20)));
  // The menu is still open when sendEvent returns, so it can be examined here directly, without
  // the timer that chooseFromButton needs.
  QApplication::sendEvent(window().grid()->viewport(), &event);
  QApplication::processEvents();
  auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  // Also stops the test when no popup opened, before popup is dereferenced.
  ASSERT_EQ(popup, window().contextMenu());
  const std::vector<QString> expected = {q("打开(&O): 本地文件(&F)... 本地文件库(&K)..."),
                                         q("关闭(&C)"),
                                         q("-"),
                                         q("新建(&N)..."),
                                         q("另存(&A)..."),
                                         q("-"),
                                         q("添加(&P): 添加空记录(&E) 添加部颁材料(&S)..."),
                                         q("删除(&D)"),
                                         q("保存(&S)"),
                                         q("排序(&V): 按从小到大(&A) 按从大到小(&C) 取消排序(&D)"),
                                         q("查找(&F)...")};
  EXPECT_EQ(menuOutline(popup), expected);
  // Each key of a menu picks one entry.
  for (const QMenu* menu : std::vector<const QMenu*>{popup, popup->actions()[0]->menu<QMenu*>(),
                                                      popup->actions()[6]->menu<QMenu*>(), popup->actions()[9]->menu<QMenu*>()}) {
    // Collects the letter after each "&", so 打开(&O) gives O. Once they are sorted, two equal keys
    // lie side by side and adjacent_find reports them.
    std::vector<QChar> keys;
    for (QAction* a : menu->actions())
      if (const int amp = a->text().indexOf(QLatin1Char('&')); amp >= 0) keys.push_back(a->text().at(amp + 1).toUpper());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << menu->title().toStdString();
  }
  // An entry runs the toolbar's command: "添加空记录(&E)" appends a row.
  QAction* addBlank = popup->actions()[6]->menu()->actions()[0];
  // The menu is closed before the command runs, so that no popup is open while the grid starts its
  // edit.
  popup->close();
  addBlank->trigger();
  // Five sample rows and the blank one; the new row has index 5 and is under edit, not yet in the
  // file.
  EXPECT_EQ(window().model().rowCount(), 6);
  EXPECT_EQ(window().model().editingRow(), 5);
}

// The overflow arrow of the toolbar is there while buttons do not fit, and
// goes when the window is widened again.
TEST_F(WindowTest, TheToolbarsOverflowArrowGoesWhenTheWindowIsWidenedAgain) {
  auto* bar = window().findChild<QToolBar*>(QStringLiteral("ToolBar1"));
  // This is the object name Qt gives its own overflow button, so the lookup depends on Qt's
  // internals.
  QWidget* arrow = bar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"));
  ASSERT_NE(arrow, nullptr);
  const int wide = 1800, narrow = 360;
  // Two round trips, the second from a still narrower window, show that the arrow goes each time
  // and not just once.
  for (const int width : {narrow, wide, narrow - 60, wide}) {
    window().resize(width, window().height());
    QApplication::processEvents();
    // isVisibleTo asks about the arrow relative to the bar, so it does not depend on the window
    // being exposed on a screen. The arrow is expected at 360 and 300, and not at 1800.
    EXPECT_EQ(arrow->isVisibleTo(bar), width != wide) << width;
  }
}

// The detail view of the file dialogs shows its columns whole (the date
// included), not cut to a few letters.
TEST_F(WindowTest, TheFileDialogsShowTheirColumnsWhole) {
  fs::create_directories(library());
  // A file name longer than the sample's makes the name column need more room.
  write_price_file(library() / "2024年第一期信息价.mdb", kSample);
  for (const bool save : {false, true}) {
    // The dialogs are built directly, since the scripted seam returns a path without showing one.
    std::unique_ptr<QFileDialog> d(save ? ui::makeSaveDialog(nullptr, q("另存为"), inLibrary(""), QString())
                                        : ui::makeOpenDialog(nullptr, inLibrary("")));
    d->show();
    auto* view = d->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    // The file system model lists folders in the background; measuring before the rows arrive
    // would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(view->model()->rowCount(view->rootIndex()) > 0, 5000);
    QApplication::processEvents();
    EXPECT_EQ(d->viewMode(), QFileDialog::Detail);
    for (int c = 0; c < view->header()->count(); ++c) {
      if (view->header()->isSectionHidden(c)) continue;
      // Read before the resize below, which overwrites the width. The section size afterwards is
      // what the texts need, and the width given at first must not be smaller.
      const int given = view->header()->sectionSize(c);
      view->resizeColumnToContents(c);  // what its texts need
      EXPECT_GE(given, view->header()->sectionSize(c)) << (save ? "save, column " : "open, column ") << c;
    }
  }
}

TEST_F(WindowTest, TheFileDialogsUseThePriceFileFilterAndExtension) {
  std::unique_ptr<QFileDialog> open(ui::makeOpenDialog(nullptr, inLibrary("")));
  std::unique_ptr<QFileDialog> save(ui::makeSaveDialog(nullptr, q("另存为"), inLibrary(""), q("样例.mdb")));
  for (QFileDialog* d : {open.get(), save.get()}) {
    EXPECT_EQ(d->nameFilters(), (QStringList{q("信息价文件 (*.mdb)"), q("所有文件 (*.*)")}));
    // Qt adds this to a name typed without an extension.
    EXPECT_EQ(d->defaultSuffix(), QStringLiteral("mdb"));
  }
  // The dialog must not ask about replacing a file, because the window puts that question itself
  // through the seam; otherwise the user would be asked twice.
  EXPECT_TRUE(save->testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_EQ(save->windowTitle(), q("另存为"));
  EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFile);
}

// ---- open -----------------------------------------------------------------------------

TEST_F(WindowTest, OpenShowsTheRecordsWithTheLayoutsTitlesAndAlignment) {
  // An empty path stands for a cancelled dialog.
  seam_.chooseFile(QString());
  chooseFromButton("btnOpen", q("本地文件(&F)..."));  // cancelled: nothing
  EXPECT_EQ(window().windowTitle(), text::caption);

  openSample();
  // The cancelled dialog counts too, so the one that opened the sample has index 1.
  ASSERT_EQ(seam_.dialogs.size(), 2u);
  EXPECT_EQ(seam_.dialogs[1].folder, QString::fromStdString(library().string()));
  EXPECT_EQ(window().windowTitle(), q("管理信息价文件 - 样例.mdb"));
  EXPECT_EQ(window().statusText(), q("提示: 正在编辑一个信息价文件。"));
  EXPECT_EQ(window().sXxjFile(), inLibrary("样例.mdb"));
  auto& m = window().model();
  std::vector<QString> titles;
  for (int c = 0; c < m.columnCount(); ++c) titles.push_back(m.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
  EXPECT_EQ(titles, (std::vector<QString>{q("代号"), q("名称"), q("规格"), q("单位"), q("单价")}));
  EXPECT_EQ(shownRows()[0], (std::vector<QString>{"101", q("水泥"), "P.O 42.5", "t", "300.5"}));
  // Compares the model with the rows read back from the file by a separate route, so a mistake in
  // the window's reading shows.
  EXPECT_EQ(shownRows(), fileAsGrid(library() / "样例.mdb"));
  // Masks out the vertical bits, leaving left or right to compare.
  auto align = [&](int c) { return m.index(0, c).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask; };
  EXPECT_EQ(align(column("Code")), Qt::AlignLeft);
  EXPECT_EQ(align(column("DJValue")), Qt::AlignRight);
  // Widths follow the characters of each column: 名称 48 > 规格 35 > 单价 15 > 单位 12 > 代号 8.
  auto* g = window().grid();
  EXPECT_GT(g->columnWidth(1), g->columnWidth(2));
  EXPECT_GT(g->columnWidth(2), g->columnWidth(4));
  EXPECT_GT(g->columnWidth(4), g->columnWidth(3));
  EXPECT_GT(g->columnWidth(3), g->columnWidth(0));
  EXPECT_TRUE(g->horizontalHeader()->sectionsClickable());
}

TEST_F(WindowTest, LayoutIsChosenByTheExactColumnNameQtCode) {
  fs::create_directories(library());
  // The record with code 7 is expected to show as Q7 in the first column and 7 in a sixth one,
  // which the normal layout lacks.
  write_foreign_file(library() / "外.mdb", {{7, "水泥", "", "t", 1}});
  openThroughMenu(inLibrary("外.mdb"));
  std::vector<QString> titles;
  for (int c = 0; c < window().model().columnCount(); ++c)
    titles.push_back(window().model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
  EXPECT_EQ(titles, (std::vector<QString>{q("编号"), q("名称"), q("规格"), q("单位"), q("单价"), q("Kel代号")}));
  EXPECT_EQ(shownRows()[0], (std::vector<QString>{"Q7", q("水泥"), "", "t", "1", "7"}));

  // The same column name in lower case must not select the other layout: the first title stays 代号,
  // and the code 9 is shown, not X1.
  jet::Database lower = jet::Database::create((library() / "小写.mdb").string());
  lower.execute("Create Table 信息表 ([FID] Integer, [qtcode] Varchar(50), [Code] Integer, [Name] Varchar(50), "
                "[Guige] Varchar(50), [Unit] Varchar(50), [DJValue] Money)");
  // Guige, Unit and DJValue are not given, and the grid must show them as empty texts, not as 0.
  lower.insert("信息表", {{"FID", std::int64_t{0}}, {"qtcode", std::string("X1")}, {"Code", std::int64_t{9}}, {"Name", std::string("砂")}});
  openThroughMenu(inLibrary("小写.mdb"));
  EXPECT_EQ(window().model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), q("代号"));
  EXPECT_EQ(shownRows()[0], (std::vector<QString>{"9", q("砂"), "", "", ""}));
}

TEST_F(WindowTest, BadFilesAreRefusedWithAClearMessageAndTheOpenFileStays) {
  openSample();
  fs::create_directories(library());
  // The temporary stream is destroyed at the end of the statement, so the text is on disk before
  // the window tries the file.
  std::ofstream(library() / "文本.mdb") << "not a database";
  // A sound database that merely lacks the expected table, to tell this case from a file that is
  // no database at all.
  jet::Database::create((library() / "无表.mdb").string()).execute("Create Table 别的 ([Code] Integer)");
  write_price_file(library() / "独占.mdb", {{1, "砂", "", "", 1}});
  write_price_file(library() / "密码.mdb", {{1, "砂", "", "", 1}});
  set_database_password(library() / "密码.mdb", u"造价");
  // The lock lasts until the end of the test, so it is taken after the file has been written.
  const HeldFile held(library() / "独占.mdb", HeldFile::Lock::exclusive);
  // Each pair is a file and a piece of the reason its message must give. 没有.mdb is not created
  // anywhere in the test.
  const std::pair<const char*, const char*> cases[] = {
      {"文本.mdb", "不是 Access (Jet 4.0) 数据库"}, {"无表.mdb", "没有“信息表”"}, {"独占.mdb", "独占"}, {"没有.mdb", "不存在"},
      {"密码.mdb", "密码"}};
  for (auto [file, reason] : cases) {
    seam_.answer(QMessageBox::Ok);
    openThroughMenu(inLibrary(file));
    const ShownMessage m = only();
    EXPECT_EQ(m.icon, QMessageBox::Critical);
    EXPECT_TRUE(m.text.startsWith(q("无法打开信息价文件“%1”").arg(q(file)))) << m.text.toStdString();
    EXPECT_TRUE(m.text.contains(q(reason))) << m.text.toStdString();
    // Checked after every refusal: a failed open must not have closed the sample or emptied the
    // grid.
    EXPECT_EQ(window().windowTitle(), q("管理信息价文件 - 样例.mdb"));
    EXPECT_EQ(window().model().rowCount(), 5);
  }
}

// ---- new, save as, close ---------------------------------------------------------------

TEST_F(WindowTest, NewOverAnExistingFileAsksFirstAndNeverReplacesOneAnotherProgramHolds) {
  const fs::path old = sample("旧.mdb");
  // No keeps the file as it was.
  seam_.chooseFile(inLibrary("旧.mdb"));
  // The New dialog has already returned a path when this question comes, so No must leave both the
  // file and the window unchanged.
  seam_.answer(QMessageBox::No);
  clickButton("btnNew");
  ShownMessage asked = only();
  EXPECT_EQ(asked.text, q("文件“旧.mdb”已存在。要替换它吗？"));
  EXPECT_EQ(asked.icon, QMessageBox::Question);
  EXPECT_EQ(asked.buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(window().windowTitle(), text::caption);
  EXPECT_EQ(exported_rows(old).size(), 5u);

  seam_.chooseFile(inLibrary("旧.mdb"));
  seam_.answer(QMessageBox::Yes);
  clickButton("btnNew");
  // The second attempt must put the very same question before it replaces anything.
  EXPECT_EQ(only().text, asked.text);
  EXPECT_EQ(seam_.dialogs.back().title, q("新建"));
  EXPECT_EQ(seam_.dialogs.back().folder, QString::fromStdString(library().string()));
  EXPECT_EQ(window().windowTitle(), q("管理信息价文件 - 旧.mdb"));
  EXPECT_EQ(window().model().rowCount(), 0);
  // The replaced file is a fresh one without records; the five old ones are gone.
  EXPECT_EQ(exported_rows(old).size(), 0u);
  EXPECT_EQ(reader_and_check_faults(old), std::vector<std::string>{});

  const fs::path held = sample("占用.mdb");
  const HeldFile holder(held, HeldFile::Lock::shared);
  seam_.chooseFile(inLibrary("占用.mdb"));
  // Ok and not Yes is queued: for a file in use the refusal comes in place of the question about
  // replacing it, and only() confirms that it is the single message.
  seam_.answer(QMessageBox::Ok);
  clickButton("btnNew");
  const ShownMessage m = only();
  EXPECT_EQ(m.text, q("无法覆盖已存在的数据库文件！"));
  EXPECT_EQ(m.icon, QMessageBox::Critical);
  EXPECT_EQ(window().windowTitle(), q("管理信息价文件 - 旧.mdb"));
  // Reads the file from outside to show that the refused replacement left all five records.
  EXPECT_EQ(exported_rows(held).size(), 5u);
}

TEST_F(WindowTest, NewInAFolderThatCannotTakeTheFileReportsWhyAndKeepsTheFileOpen) {
  openSample();
  // The parent folder does not exist, so the file cannot be created there.
  const QString target = QString::fromStdString((tmp_.path() / "没有这个文件夹" / "新.mdb").string());
  seam_.chooseFile(target);
  seam_.answer(QMessageBox::Ok);
  clickButton("btnNew");
  const ShownMessage m = only();
  EXPECT_EQ(m.icon, QMessageBox::Critical);
  EXPECT_EQ(m.title, q("错误信息！"));
  // The first line carries the file name, whose "mdb" would match the search for Latin words
  // below; that is why the next check starts at the second line.
  EXPECT_TRUE(m.text.startsWith(q("无法新建信息价文件“新.mdb”"))) << m.text.toStdString();
  // The reason below the file's name is Chinese, not the engine's English.
  EXPECT_FALSE(m.text.section(QLatin1Char('\n'), 1).contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}"))))
      << m.text.toStdString();
  EXPECT_EQ(window().windowTitle(), q("管理信息价文件 - 样例.mdb"));
  EXPECT_EQ(window().model().rowCount(), 5);
}

TEST_F(WindowTest, SaveAsOverAnExistingFileAsksFirst) {
  openSample();
  // One record here against five in the open sample, so the count tells which content the file
  // holds.
  const fs::path other = sample("别的.mdb", {{1, "砂", "", "", 1}});
  // No must come first; after Yes the target would already have been replaced and the window
  // connected to it.
  for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    seam_.chooseFile(inLibrary("别的.mdb"));
    seam_.answer(answer);
    clickButton("btnSaveAs");
    EXPECT_EQ(seam_.takeTexts(), std::vector<QString>{q("文件“别的.mdb”已存在。要替换它吗？")});
    EXPECT_EQ(exported_rows(other).size(), answer == QMessageBox::Yes ? 5u : 1u);
    EXPECT_EQ(window().windowTitle(), answer == QMessageBox::Yes ? q("管理信息价文件 - 别的.mdb") : q("管理信息价文件 - 样例.mdb"));
  }
}

// Close, Open and New first post what is typed, with the record rules: a
// refused post says why and the command goes no further.
TEST_F(WindowTest, CloseOpenAndNewPostTheRecordUnderEditFirst) {
  const fs::path file = sample();
  const fs::path second = sample("第二.mdb");
  // Lets one loop test three commands. run starts the command; goOn queues what it will ask once
  // the post succeeds, and is left out of the first half, where a refused post must end the
  // command before it asks.
  struct Command {
    const char* what;
    std::function<void()> run;      // runs it up to its first question or dialog
    std::function<void()> goOn;     // the answers after a post
  };
  const Command commands[] = {
      {"close", [&] { clickButton("btnClose"); }, [&] { seam_.answer(QMessageBox::No); }},
      {"open", [&] { chooseFromButton("btnOpen", q("本地文件(&F)...")); }, [&] { seam_.chooseFile(QString()); }},
      {"new", [&] { clickButton("btnNew"); }, [&] { seam_.chooseFile(QString()); }},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.what);
    // Opened anew for each command, so that each one starts from what the file holds and with no
    // row under edit.
    openThroughMenu(QString::fromStdString(file.string()));
    // Three blanks count as an empty name, which the record rules refuse.
    typeInto(1, column("Name"), q("   "));
    seam_.answer(QMessageBox::Ok);
    c.run();
    // The single text proves that the command stopped: no close question and no file dialog
    // followed.
    EXPECT_EQ(seam_.takeTexts(), std::vector<QString>{text::nameEmpty});
    EXPECT_EQ(window().model().editingRow(), 1);
    EXPECT_EQ(window().sXxjFile(), QString::fromStdString(file.string()));

    // Each command writes its own name into the record, so the file shows which command posted it.
    typeInto(1, column("Name"), q(c.what));
    // These answers all keep the file open: No to closing, or a cancelled dialog.
    c.goOn();
    c.run();
    seam_.takeTexts();
    // -1 means that no row is under edit.
    EXPECT_EQ(window().model().editingRow(), -1);
    EXPECT_EQ(fileAsGrid(file)[1][1], q(c.what));
  }
  EXPECT_EQ(reader_and_check_faults(file), std::vector<std::string>{});
}

TEST_F(WindowTest, SaveAsCopiesReconnectsAndDropsTheRecordUnderEdit) {
  // Without an open file the command reports that and asks for no path, so no file is queued.
  seam_.answer(QMessageBox::Ok);
  clickButton("btnSaveAs");
  EXPECT_EQ(seam_.takeTexts(), std::vector<QString>{text::noConnection});

  openSample();
  // Left unposted on purpose: Save As must copy what is stored and not this name.
  typeInto(0, column("Name"), q("未保存的名称"));
  seam_.chooseFile(inLibrary("副本.mdb"));
  clickButton("btnSaveAs");
  EXPECT_EQ(seam_.dialogs.back().title, q("另存为"));
  // The dialog suggests the name of the file that is open.
  EXPECT_EQ(seam_.dialogs.back().fileName, q("样例.mdb"));
  EXPECT_EQ(window().windowTitle(), q("管理信息价文件 - 副本.mdb"));
  EXPECT_EQ(window().sXxjFile(), inLibrary("副本.mdb"));
  EXPECT_EQ(shownRows(), fileAsGrid(library() / "副本.mdb"));
  // The grid shows the stored name again, so the typed one was dropped, and not carried into the
  // copy.
  EXPECT_EQ(cell(0, column("Name")), q("水泥"));

  // A target another program holds cannot be replaced.
  const HeldFile holder(library() / "样例.mdb", HeldFile::Lock::shared);
  // The window now works on the copy, so the original is just another target, and one that is
  // held.
  seam_.chooseFile(inLibrary("样例.mdb"));
  seam_.answer(QMessageBox::Ok);
  clickButton("btnSaveAs");
  const ShownMessage m = only();
  EXPECT_EQ(m.text, q("无法另存数据库文件，请检查已打开的数据文件。"));
  EXPECT_EQ(m.icon, QMessageBox::Information);
  // The failed attempt must leave the window connected to the copy.
  EXPECT_EQ(window().windowTitle(), q("管理信息价文件 - 副本.mdb"));
}

TEST_F(WindowTest, CloseAsksAndAfterItTheCommandsSayThereIsNoFile) {
  // No answer is queued, so a message here would fail the test in the seam.
  clickButton("btnClose");  // no file: silent
  openSample();
  // No must leave the connection open.
  seam_.answer(QMessageBox::No);
  clickButton("btnClose");
  EXPECT_EQ(seam_.takeTexts(), std::vector<QString>{q("是否要关闭文件连接？")});
  EXPECT_TRUE(window().fileConnected());

  typeInto(0, column("Name"), q("关闭前写入"));  // a record under edit is posted first
  seam_.answer(QMessageBox::Yes);
  clickButton("btnClose");
  // The edit reached the file although btnSave was not clicked; closing posted it.
  EXPECT_EQ(fileAsGrid(library() / "样例.mdb")[0][1], q("关闭前写入"));
  EXPECT_EQ(seam_.shown.at(0).icon, QMessageBox::Question);
  EXPECT_EQ(seam_.shown.at(0).title, q("提示！"));
  EXPECT_EQ(seam_.shown.at(0).buttons, QMessageBox::Yes | QMessageBox::No);
  // Emptied so that the loop below sees the four messages of the next commands and not the close
  // question.
  seam_.shown.clear();
  EXPECT_FALSE(window().fileConnected());
  EXPECT_EQ(window().windowTitle(), text::caption);
  EXPECT_EQ(window().statusText(), text::statusNoFile);
  EXPECT_EQ(window().model().rowCount(), 0);

  // One Ok for each of the four commands below.
  for (int i = 0; i < 4; ++i) seam_.answer(QMessageBox::Ok);
  clickButton("btnSave");
  clickButton("btnDelete");
  chooseFromButton("btnAdd", q("添加空记录(&E)"));
  chooseFromButton("btnSort", q("按从小到大(&A)"));
  // Looks at icons, titles and buttons before takeTexts clears the record.
  for (const ShownMessage& m : seam_.shown) {
    EXPECT_EQ(m.icon, QMessageBox::Information);
    EXPECT_EQ(m.title, q("提示"));
    EXPECT_EQ(m.buttons, QMessageBox::Ok);
  }
  // Round brackets make a vector of four equal texts, one for each command.
  EXPECT_EQ(seam_.takeTexts(), std::vector<QString>(4, text::noConnection));
}

// ---- records ---------------------------------------------------------------------------

TEST_F(WindowTest, AddedAndEditedRecordsAreInTheFileAsTheGridShowsThem) {
  openSample();
  chooseFromButton("btnAdd", q("添加空记录(&E)"));
  // The five cells belong to one row, so moving between them posts nothing, and the record stays
  // under edit until Save.
  typeInto(5, column("Code"), "106");
  typeInto(5, column("Name"), q("沥青"));
  typeInto(5, column("Guige"), q("70号 A级"));
  typeInto(5, column("Unit"), q("t"));
  typeInto(5, column("DJValue"), "5120.75");
  EXPECT_EQ(window().model().editingRow(), 5);
  clickButton("btnSave");
  EXPECT_EQ(window().model().editingRow(), -1);
  // An edit is posted when the grid leaves its row.
  typeInto(1, column("DJValue"), "62.5");
  // Moving from row 1 to row 2 is what posts the price; Save is not clicked for it.
  QTest::keyClick(window().grid(), Qt::Key_Down);
  QApplication::processEvents();
  EXPECT_EQ(window().model().editingRow(), -1);

  const fs::path file = library() / "样例.mdb";
  // The whole grid is compared with the file, which covers both the added record and the changed
  // price.
  EXPECT_EQ(shownRows(), fileAsGrid(file));
  EXPECT_EQ(shownRows()[5], (std::vector<QString>{"106", q("沥青"), q("70号 A级"), "t", "5120.75"}));
  EXPECT_EQ(exported_rows(file)[5][0], "0");  // FID
  EXPECT_EQ(reader_and_check_faults(file), std::vector<std::string>{});
}

TEST_F(WindowTest, RecordRulesAndTheKeyRefuseOnceAndKeepTheRecordUnderEdit) {
  openSample();
  // Kept to show at the end that none of the refused records got into the file.
  const Rows before = fileAsGrid(library() / "样例.mdb");
  // The three ways a record can be refused here: no code, a name of blanks, and a code that is
  // already taken. The first two are plain hints, while the repeated key is reported as an error.
  struct Case {
    const char* code;
    const char* name;
    QString message;
    QMessageBox::Icon icon;
  } cases[] = {
      {"", "砂", q("代号不能为空，请输入有效代号。"), QMessageBox::Information},
      {"200", "   ", q("名称不能为空，请输入有效名称。"), QMessageBox::Information},
      {"101", "重复", q("代号字段的数据不能重复！"), QMessageBox::Critical},
  };
  for (const Case& c : cases) {
    chooseFromButton("btnAdd", q("添加空记录(&E)"));
    // For the empty code the cell is left untouched, so the record keeps no value there at all.
    if (*c.code) typeInto(5, column("Code"), c.code);
    typeInto(5, column("Name"), q(c.name));
    seam_.answer(QMessageBox::Ok);
    clickButton("btnSave");
    const ShownMessage m = only();
    EXPECT_EQ(m.text, c.message);
    EXPECT_EQ(m.icon, c.icon);
    EXPECT_EQ(window().model().editingRow(), 5);
    // Leaving the row tries again, and the grid stays on the record.
    seam_.answer(QMessageBox::Ok);
    // Clicking another row makes the grid try to post again. It fails for the same reason, and
    // only() also checks that the message comes once and not once per event.
    clickCell(0, 0);
    QApplication::processEvents();
    EXPECT_EQ(only().text, c.message);
    EXPECT_EQ(window().grid()->currentIndex().row(), 5);
    // Drops the record below the user interface and reloads, so that the next case again has five
    // rows and its new record lands on row 5.
    window().records().data().cancel();
    window().model().reload();
  }
  EXPECT_EQ(fileAsGrid(library() / "样例.mdb"), before);
}

TEST_F(WindowTest, TextThatIsNotANumberIsRefusedAndTheCellKeepsItsValue) {
  openSample();
  // Letters in a whole number, a fraction where the column holds integers, a number in Chinese
  // characters, and "inf", which common float parsing accepts although it is no price.
  const std::pair<int, const char*> cases[] = {{column("Code"), "12a"}, {column("Code"), "1.5"}, {column("DJValue"), "三百"},
                                                 {column("DJValue"), "inf"}};
  for (auto [col, typed] : cases) {
    const QString before = cell(1, col);
    seam_.answer(QMessageBox::Ok);
    typeInto(1, col, q(typed));
    const ShownMessage m = only();
    EXPECT_EQ(m.icon, QMessageBox::Critical);
    // The message must quote what was typed, so the user can see what was refused.
    EXPECT_TRUE(m.text.contains(q(typed))) << m.text.toStdString();
    EXPECT_EQ(cell(1, col), before);
  }
  // A refused value must not leave the record under edit, or leaving the row would post an
  // unchanged record.
  EXPECT_EQ(window().model().editingRow(), -1);

  // A price keeps the four decimals that money holds, in the grid as in the file.
  typeInto(1, column("DJValue"), "12.34567");
  EXPECT_EQ(cell(1, column("DJValue")), "12.3457");
  clickButton("btnSave");
  EXPECT_EQ(fileAsGrid(library() / "样例.mdb")[1][4], "12.3457");
}

TEST_F(WindowTest, TheUnitColumnOffersThePickListAndTakesOtherUnits) {
  openSample();
  auto* grid = window().grid();
  clickCell(0, column("Unit"));
  QTest::keyClick(grid, Qt::Key_F2);
  // The Unit cell gets a combo box as its editor, where the other fields use a line.
  auto* box = grid->viewport()->findChild<QComboBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->count(), 19);
  EXPECT_EQ(box->itemText(2), q("kW·h"));
  EXPECT_TRUE(box->isEditable());
  // Closes the editor without a choice, so the next call opens a fresh one.
  QTest::keyClick(box, Qt::Key_Escape);
  typeInto(0, column("Unit"), q("吨公里"));
  clickButton("btnSave");
  // The unit is stored as typed, so the list is an offer and not a limit.
  EXPECT_EQ(fileAsGrid(library() / "样例.mdb")[0][3], q("吨公里"));
}

TEST_F(WindowTest, DeleteAsksAboutTheSelectedKindAndDeletesExactlyThat) {
  openSample();
  const fs::path file = library() / "样例.mdb";
  // Reads the codes from the file on each call, so the checks see what was really deleted and not
  // just what the grid shows.
  auto codes = [&] {
    std::vector<QString> out;
    for (const auto& r : fileAsGrid(file)) out.push_back(r[0]);
    return out;
  };
  // A rectangle over three rows deletes only the current record.
  clickCell(1, 1);
  clickCell(3, 2, Qt::ShiftModifier);
  EXPECT_EQ(window().selectionKind(), ui::SelectionKind::rectangle);
  seam_.answer(QMessageBox::Yes);
  clickButton("btnDelete");
  EXPECT_EQ(seam_.takeTexts(), std::vector<QString>{text::askDelete.arg(1)});
  EXPECT_EQ(codes(), (std::vector<QString>{"101", "102", "103", "105"}));

  // Three marked records: asked with 3; No changes nothing, Yes deletes them.
  markRows({0, 1, 3});
  EXPECT_EQ(window().selectionKind(), ui::SelectionKind::markedRecords);
  seam_.answer(QMessageBox::No);
  clickButton("btnDelete");
  EXPECT_EQ(seam_.takeTexts(), std::vector<QString>{q("您正准备删除 3 条记录。确实要删除这些记录吗？")});
  // The count is still 4 after No, so the deletion waits for the answer.
  EXPECT_EQ(codes().size(), 4u);
  seam_.answer(QMessageBox::Yes);
  clickButton("btnDelete");
  seam_.shown.clear();
  EXPECT_EQ(codes(), std::vector<QString>{"103"});
  EXPECT_EQ(shownRows(), fileAsGrid(file));

  // Select all: every record of the record set.
  write_price_file(library() / "全.mdb", kSample);
  openThroughMenu(inLibrary("全.mdb"));
  window().grid()->selectAll();
  EXPECT_EQ(window().selectionKind(), ui::SelectionKind::all);
  seam_.answer(QMessageBox::Yes);
  clickButton("btnDelete");
  // The question names all five records, not the one under the cursor.
  EXPECT_EQ(seam_.takeTexts(), std::vector<QString>{text::askDelete.arg(5)});
  EXPECT_EQ(exported_rows(library() / "全.mdb").size(), 0u);
  EXPECT_EQ(reader_and_check_faults(library() / "全.mdb"), std::vector<std::string>{});
}

TEST_F(WindowTest, DownOnTheLastRowOrInsertAppendsARecord) {
  openSample();
  // Row 4 is the last of the five, so Down has nowhere to go and must append.
  clickCell(4, 1);
  QTest::keyClick(window().grid(), Qt::Key_Down);
  EXPECT_EQ(window().model().rowCount(), 6);
  EXPECT_EQ(window().model().editingRow(), 5);
  EXPECT_EQ(window().grid()->currentIndex().row(), 5);
  QTest::keyClick(window().grid(), Qt::Key_Down);  // still the one new record
  EXPECT_EQ(window().model().rowCount(), 6);
  typeInto(5, column("Code"), "106");
  typeInto(5, column("Name"), q("新材料"));
  // Row 5 is complete now, so Insert can post it before appending: seven rows in the grid, but six
  // in the file, as the newest is not posted.
  QTest::keyClick(window().grid(), Qt::Key_Insert);  // posts it, then appends
  EXPECT_EQ(window().model().rowCount(), 7);
  EXPECT_EQ(fileAsGrid(library() / "样例.mdb").size(), 6u);
  // Escape drops the new record, and an edit of a stored one.
  QTest::keyClick(window().grid(), Qt::Key_Escape);
  EXPECT_EQ(window().model().rowCount(), 6);
  // typeInto ends with Return, which closes the cell's editor. The Escape that follows therefore
  // reaches the grid and drops the whole edit of the record.
  typeInto(0, column("Name"), q("不要了"));
  QTest::keyClick(window().grid(), Qt::Key_Escape);
  EXPECT_EQ(window().model().editingRow(), -1);
  EXPECT_EQ(cell(0, column("Name")), q("水泥"));
}

// Delete from the keyboard asks as the toolbar's 删除 does; Ctrl+Delete
// does nothing.
TEST_F(WindowTest, TheKeyboardDeletesOnlyAfterTheQuestion) {
  openSample();
  clickCell(2, 1);
  // One answer for two keys: if Ctrl+Delete asked as well, the second question would find the
  // queue empty and fail the test.
  seam_.answer(QMessageBox::No);
  for (auto key : {QKeyCombination(Qt::Key_Delete), QKeyCombination(Qt::ControlModifier, Qt::Key_Delete)})
    QTest::keyClick(window().grid(), key.key(), key.keyboardModifiers());
  QApplication::processEvents();
  EXPECT_EQ(seam_.takeTexts(), std::vector<QString>{text::askDelete.arg(1)});
  EXPECT_EQ(window().model().rowCount(), 5);
  EXPECT_EQ(exported_rows(library() / "样例.mdb").size(), 5u);
}

// ---- sorting and find --------------------------------------------------------------------

TEST_F(WindowTest, TitleButtonsSortWithNavyAndMaroonTitlesAndCancelRestoresTheFileOrder) {
  openSample();
  // The order as opened, to compare with after sorting is cancelled.
  const Rows fileOrder = shownRows();
  auto* header = window().grid()->horizontalHeader();
  auto& m = window().model();
  const int price = column("DJValue");
  // Clicks five pixels inside the title's left edge; the position is asked for on each call, so it
  // holds even if the columns have moved.
  auto clickTitle = [&](int c) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(c) + 5, 5));
    QApplication::processEvents();
  };
  // A title's look as bold and colour: navy marks the column sorted upwards, maroon downwards.
  auto titleLooks = [&](int c) {
    return std::make_pair(m.headerData(c, Qt::Horizontal, Qt::FontRole).value<QFont>().bold(),
                          m.headerData(c, Qt::Horizontal, Qt::ForegroundRole).value<QBrush>().color());
  };
  clickTitle(price);
  // The first click sorts upwards, so the lowest price, 60, comes first; the second click turns
  // the order round and puts 4200 there.
  EXPECT_EQ(cell(0, price), "60");
  EXPECT_EQ(titleLooks(price), std::make_pair(true, QColor(0, 0, 0x80)));
  EXPECT_EQ(titleLooks(0).first, false);
  clickTitle(price);
  EXPECT_EQ(cell(0, price), "4200");
  EXPECT_EQ(titleLooks(price), std::make_pair(true, QColor(0x80, 0, 0)));
  EXPECT_EQ(header->sortIndicatorSection(), price);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);

  // The sort entries of the menu work on the column of the current cell, so the cell is placed in
  // Name first.
  clickCell(0, column("Name"));
  chooseFromButton("btnSort", q("按从小到大(&A)"));
  EXPECT_EQ(m.sortColumn(), column("Name"));
  // The mark moved to Name; price must no longer look sorted.
  EXPECT_FALSE(titleLooks(price).first);
  chooseFromButton("btnSort", q("取消排序(&D)"));
  EXPECT_EQ(m.sortColumn(), -1);
  EXPECT_FALSE(header->isSortIndicatorShown());
  EXPECT_EQ(shownRows(), fileOrder);
  // Sorting changes the view and leaves the order of the records in the file alone.
  EXPECT_EQ(fileAsGrid(library() / "样例.mdb"), fileOrder);
  chooseFromButton("btnSort", q("取消排序(&D)"));  // nothing marked: nothing happens

  // A file opened after a sort starts in its own order, without markers.
  clickTitle(price);
  openSample("另一个.mdb");
  EXPECT_EQ(m.sortColumn(), -1);
  EXPECT_FALSE(header->isSortIndicatorShown());
  EXPECT_FALSE(titleLooks(price).first);
  EXPECT_EQ(shownRows(), fileOrder);
}

TEST_F(WindowTest, AnEditInASortedGridLandsOnTheRightRecord) {
  openSample();
  chooseFromButton("btnSort", q("按从大到小(&C)"));  // current column: 代号
  // Downwards by code, the last record of the file, 105, stands in grid row 0.
  EXPECT_EQ(cell(0, 0), "105");
  typeInto(0, column("Name"), q("原木"));
  clickButton("btnSave");
  // The edit was made in grid row 0 and must land in file row 4, the place of 105; writing by grid
  // position would have changed 101.
  EXPECT_EQ(fileAsGrid(library() / "样例.mdb")[4][1], q("原木"));
  EXPECT_EQ(cell(0, 1), q("原木"));
}

TEST_F(WindowTest, FindOpensEmptyAndMovesToTheNextMatch) {
  openSample();
  // The search goes on from the current cell, so its start is fixed here.
  clickCell(0, 0);
  bool ran = false;
  // Find runs a modal dialog and the click on its button does not return before that closes, so
  // the dialog is worked from a timer inside its loop.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<ui::FindDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    ran = true;
    EXPECT_TRUE(dialog->textEdit()->text().isEmpty());
    QTest::keyClicks(dialog->textEdit(), "m3");
    auto* next = dialog->findChild<QPushButton*>(QStringLiteral("findNext"));
    QTest::mouseClick(next, Qt::LeftButton);
    // Row 0 has the unit t, so the first m3 is in row 1; the next click moves on to row 2.
    EXPECT_EQ(window().grid()->currentIndex(), window().model().index(1, column("Unit")));
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(window().grid()->currentIndex().row(), 2);
    dialog->textEdit()->clear();
    // Chinese text cannot be sent as plain key clicks, so it is committed as an input method would
    // do it.
    QInputMethodEvent commit;
    commit.setCommitString(q("木材"));
    QApplication::sendEvent(dialog->textEdit(), &commit);
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(window().grid()->currentIndex(), window().model().index(4, column("Name")));
    // Ends the dialog's loop; without it btnFind's click would not come back.
    dialog->reject();
  });
  clickButton("btnFind");
  // Fails if the timer found no dialog, in which case none of the checks inside it were reached.
  EXPECT_TRUE(ran);
}

// ---- closing the window ------------------------------------------------------------------

TEST_F(WindowTest, ClosingTheWindowWithAPendingEditAsksToSaveIt) {
  openSample();
  const QString ask = q("文件“%1”已被修改，是否保存其修改的内容？").arg(q("样例.mdb"));
  EXPECT_TRUE(window().close());  // nothing pending: no question
  // The first window is closed, so the next part needs a new one.
  startWindow();
  openSample();
  typeInto(0, column("Name"), q("改过的水泥"));
  // Cancel stops the closing: close() returns false, and the edit is still pending for the second
  // attempt.
  seam_.answer(QMessageBox::Cancel);
  EXPECT_FALSE(window().close());
  const ShownMessage m = only();
  EXPECT_EQ(m.text, ask);
  EXPECT_EQ(m.icon, QMessageBox::Warning);
  EXPECT_EQ(m.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);

  // The same edit is asked about again, and this time it is saved.
  seam_.answer(QMessageBox::Yes);
  EXPECT_TRUE(window().close());
  seam_.shown.clear();
  EXPECT_EQ(fileAsGrid(library() / "样例.mdb")[0][1], q("改过的水泥"));

  startWindow();
  // Another file, so that the name saved above cannot be mistaken for the result of this part.
  openSample("另一个.mdb");
  typeInto(0, column("Name"), q("不要的"));
  // No closes the window and drops the edit, unlike Cancel.
  seam_.answer(QMessageBox::No);
  EXPECT_TRUE(window().close());
  seam_.shown.clear();
  EXPECT_EQ(fileAsGrid(library() / "另一个.mdb")[0][1], q("水泥"));
}

// ---- the mend: a write that does not reach the file -----------------------------------------

TEST_F(WindowTest, AFailedWriteKeepsTheChangeUnsavedWarnsAndRetries) {
  openSample();
  const fs::path file = library() / "样例.mdb";
  // Made read-only after opening, so the window believes it can write and finds out when it saves.
  fs::permissions(file, fs::perms::owner_read);
  typeInto(0, column("Name"), q("只读时改的"));
  seam_.answer(QMessageBox::Ok);
  clickButton("btnSave");
  ShownMessage m = only();
  EXPECT_EQ(m.icon, QMessageBox::Warning);
  EXPECT_TRUE(m.text.contains(q("已变为只读"))) << m.text.toStdString();
  // The grid keeps the new name while the file still has the old one; the status line counts this
  // one change as unsaved.
  EXPECT_EQ(cell(0, 1), q("只读时改的"));
  EXPECT_EQ(window().statusText(), text::statusUnsaved.arg(1));
  EXPECT_EQ(fileAsGrid(file)[0][1], q("水泥"));

  // Close warns while the change is not in the file; No keeps the file open.
  seam_.answer(QMessageBox::Yes);
  seam_.answer(QMessageBox::No);
  clickButton("btnClose");
  EXPECT_EQ(seam_.takeTexts(), (std::vector<QString>{q("是否要关闭文件连接？"), text::unsavedOnClose.arg(q("样例.mdb")).arg(1)}));
  EXPECT_TRUE(window().fileConnected());
  // Here No means not to close, so the window stays open. In the question about a pending edit, No
  // closes it and drops the edit.
  seam_.answer(QMessageBox::No);
  EXPECT_FALSE(window().close());
  seam_.shown.clear();

  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  // Nothing is typed again: Save writes the change that was kept from the failed attempt.
  clickButton("btnSave");
  EXPECT_EQ(window().statusText(), text::statusSaved);
  EXPECT_EQ(fileAsGrid(file)[0][1], q("只读时改的"));
  EXPECT_EQ(reader_and_check_faults(file), std::vector<std::string>{});
}

TEST_F(WindowTest, AReadOnlyFileOpensForViewingAndRefusesEdits) {
  const fs::path file = sample();
  // Set before opening, so the window knows from the start that it cannot write, in contrast to
  // the test above.
  fs::permissions(file, fs::perms::owner_read);
  openThroughMenu(QString::fromStdString(file.string()));
  EXPECT_EQ(window().statusText(), text::statusReadOnly.arg(q("文件为只读")));
  // The same text is expected from each kind of change: editing a cell, adding, deleting and
  // pasting.
  const QString refusal = text::readOnlyRefused.arg(q("样例.mdb"), q("文件为只读"));
  seam_.answer(QMessageBox::Ok);
  clickCell(0, 1);
  // The refusal comes when the editor would open, before anything can be typed.
  QTest::keyClick(window().grid(), Qt::Key_F2);
  seam_.answer(QMessageBox::Ok);
  chooseFromButton("btnAdd", q("添加空记录(&E)"));
  seam_.answer(QMessageBox::Ok);
  clickButton("btnDelete");
  // One line with code and name separated by a tab, ready to be pasted as a new record.
  QApplication::clipboard()->setText(q("106\t柴油\n"));
  seam_.answer(QMessageBox::Ok);
  QTest::keyClick(window().grid(), Qt::Key_V, Qt::ControlModifier);
  clickCell(4, 0);
  // In a writable file this key would append a record. No answer is queued for it, so a refusal
  // here would fail the test.
  QTest::keyClick(window().grid(), Qt::Key_Down);  // the end of the file: no question
  // Exactly four refusals, one for each attempt, and the rows are as before.
  EXPECT_EQ(seam_.takeTexts(), std::vector<QString>(4, refusal));
  EXPECT_EQ(window().model().rowCount(), 5);
}

}  // namespace
}  // namespace lh::ratebook::testing
