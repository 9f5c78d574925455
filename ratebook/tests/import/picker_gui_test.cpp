// The material picker, the area window and the import in the real main
// window on the offscreen platform. Modal dialogs are driven from inside
// their own loop; message boxes are answered by the scripted seam.

#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "ratebook/tests/gui_harness.h"
#include "ratebook/tests/import/tarvo_files.h"
#include "ratebook/ui/find_dialog.h"
#include "ratebook/ui/messages.h"
#include "ratebook/ui/price_grid.h"
#include "ratebook/ui/price_table_model.h"
#include "ratebook/ui/select_cl.h"
#include "ratebook/ui/select_xxj_area.h"

namespace lh::ratebook::testing {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<QString>>;

// The literals here are UTF-8, so they are converted explicitly.
QString q(const char* s) { return QString::fromUtf8(s); }

// Runs `act` on the modal dialog that the next command opens (looked for
// from inside its loop for two seconds at most).
void whenModal(std::function<void(QWidget*)> act) {
  // Call this before the command that opens the dialog: the command does not return until the
  // dialog closes, and only a timer served by the dialog's own loop can act meanwhile. The timer
  // is on the heap because it has to outlive this function.
  auto* timer = new QTimer;
  timer->setInterval(5);
  // 400 tries at 5 ms make the two seconds. The counter is shared because the lambda outlives this
  // function, and its by-value captures cannot be changed in place.
  auto tries = std::make_shared<int>(400);
  QObject::connect(timer, &QTimer::timeout, [timer, act, tries] {
    QWidget* w = QApplication::activeModalWidget();
    // A try is used up only while no dialog is there. At zero the code falls through with a null
    // w, so the timer is stopped and the failure recorded.
    if (!w && --*tries > 0) return;
    // The timer stops before act runs, since act can enter event loops itself and a further tick
    // would run it a second time. deleteLater is needed because the timer is still emitting the
    // signal that brought us here.
    timer->stop();
    timer->deleteLater();
    if (w) act(w);
    else ADD_FAILURE() << "no modal dialog opened";
  });
  timer->start();
}

QAction* action(QWidget* w, const char* name) { return w->findChild<QAction*>(QString::fromLatin1(name)); }

// The rows a grid shows, every column by its display text or tick.
Rows shown(const QAbstractItemModel& m) {
  Rows out;
  for (int r = 0; r < m.rowCount(); ++r) {
    std::vector<QString> row;
    for (int c = 0; c < m.columnCount(); ++c) {
      // Only a cell with a box has a check state. An invalid variant therefore means a text
      // column, and the display text is taken.
      const QVariant check = m.index(r, c).data(Qt::CheckStateRole);
      row.push_back(check.isValid() ? (check.toInt() == Qt::Checked ? q("✓") : q("·")) : m.index(r, c).data().toString());
    }
    out.push_back(row);
  }
  return out;
}

// Ticks or clears the row's box as a person does: a click on the box.
void toggle(QTableView* grid, int row) {
  // Column 0 holds the box. visualRect gives viewport coordinates, so the click below is sent to
  // the viewport and not to the grid itself.
  const QModelIndex i = grid->model()->index(row, 0);
  const bool before = i.data(Qt::CheckStateRole).toInt() == Qt::Checked;
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(i).center());
  QApplication::processEvents();
  // Compares the state after the click with the one before, so a click that changed nothing is
  // reported here and not as a puzzling difference later. The assertion ends only this helper, and
  // the calling test goes on.
  ASSERT_NE(i.data(Qt::CheckStateRole).toInt() == Qt::Checked, before) << "the click missed the box";
}

// Reads the picker's data set and not the grid, so ticked materials that a filter hides are
// included. Records are numbered from 1.
std::vector<std::int64_t> chosenCodes(const ui::TfrmSelectCl& picker) {
  std::vector<std::int64_t> out;
  const auto& c = picker.ClientDataSet3();
  for (std::size_t r = 1; r <= c.record_count(); ++r) out.push_back(c.value_at(r, c.field_index("代号")).as_integer());
  return out;
}

class PickerTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    // The last number is the class that the filters work on. The codes are out of order, 301
    // before 201, so that the reading order can be told from a sorted one.
    write_system_library(systemLibrary(), {{101, "普工", "工日", 1},
                                           {301, "水泥", "t", 3},
                                           {201, "其他费", "元", 2},
                                           {302, "中砂", "m3", 3},
                                           {401, "挖掘机", "台班", 4}});
  }
  fs::path systemLibrary() const { return program_ / "信息价" / "系统库.mdb"; }
};

TEST_F(PickerTest, FiltersTicksInBulkAndSorting) {
  // The picker is shown without its own modal loop, so the test can drive it step by step without
  // whenModal.
  ui::TfrmSelectCl picker(systemLibrary(), seam_);
  picker.show();
  QApplication::processEvents();
  EXPECT_EQ(picker.windowTitle(), q("选择部颁材料"));
  EXPECT_EQ(picker.size(), QSize(386, 346));
  EXPECT_EQ(picker.filterLabel()->text(), q("基价表 - 全部:"));
  QTableView* grid = picker.grid();
  // The reference is kept through all filter and sort commands below, so each check sees their
  // effect on this one model.
  const QAbstractItemModel& m = *grid->model();
  std::vector<QString> titles;
  std::vector<int> widths;
  for (int c = 0; c < m.columnCount(); ++c) {
    titles.push_back(m.headerData(c, Qt::Horizontal).toString());
    widths.push_back(grid->columnWidth(c));
  }
  EXPECT_EQ(titles, (std::vector<QString>{q("选中"), q("代号"), q("名称"), q("单位")}));
  EXPECT_EQ(widths, (std::vector<int>{35, 50, 190, 65}));
  // No filter at opening: every class, in reading order.
  EXPECT_EQ(shown(m), (Rows{{q("·"), q("101"), q("普工"), q("工日")},
                            {q("·"), q("301"), q("水泥"), q("t")},
                            {q("·"), q("201"), q("其他费"), q("元")},
                            {q("·"), q("302"), q("中砂"), q("m3")},
                            {q("·"), q("401"), q("挖掘机"), q("台班")}}));
  EXPECT_FALSE(m.flags(m.index(0, 1)) & Qt::ItemIsEditable);

  toggle(grid, 0);  // 普工, labour
  action(&picker, "actFilterMaterial")->trigger();
  EXPECT_EQ(picker.filterLabel()->text(), q("基价表 - 材料:"));
  ASSERT_EQ(m.rowCount(), 2);
  // Inverting touches only the rows the filter shows. 301 and 302 become ticked, while 101, ticked
  // before the filter was set, is left alone.
  action(&picker, "actInvert")->trigger();
  EXPECT_EQ(shown(m), (Rows{{q("✓"), q("301"), q("水泥"), q("t")}, {q("✓"), q("302"), q("中砂"), q("m3")}}));
  // The labour material hidden by the filter keeps its tick and stays chosen.
  EXPECT_EQ(chosenCodes(picker), (std::vector<std::int64_t>{101, 301, 302}));
  // The second invert clears the two shown rows again, which leaves only the hidden 101 chosen.
  action(&picker, "actInvert")->trigger();
  EXPECT_EQ(chosenCodes(picker), (std::vector<std::int64_t>{101}));
  // Ticks 301 and 302, the rows shown, and the click on row 1 then clears 302. With the hidden 101
  // that leaves 101 and 301.
  action(&picker, "actTickAll")->trigger();
  toggle(grid, 1);  // 中砂 cleared again
  EXPECT_EQ(chosenCodes(picker), (std::vector<std::int64_t>{101, 301}));

  // After a filter command, "全部" lists only the three classes.
  action(&picker, "actFilterAll")->trigger();
  EXPECT_EQ(picker.filterLabel()->text(), q("基价表 - 全部:"));
  // Four of the five: 201 is of class 2 and drops out, although it was listed when the picker
  // opened.
  EXPECT_EQ(m.rowCount(), 4);
  // The sort command works on the current column, so a cell of the code column is clicked first.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(m.index(0, 1)).center());
  action(&picker, "actSortDesc")->trigger();
  std::vector<QString> codes;
  for (int r = 0; r < m.rowCount(); ++r) codes.push_back(m.index(r, 1).data().toString());
  EXPECT_EQ(codes, (std::vector<QString>{q("401"), q("302"), q("301"), q("101")}));
  EXPECT_TRUE(m.headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
  // The title of the sorted column also shows the direction: dark red for descending here, dark
  // blue for ascending after the title click below.
  EXPECT_EQ(m.headerData(1, Qt::Horizontal, Qt::ForegroundRole).value<QBrush>().color(), QColor(0x80, 0x00, 0x00));
  action(&picker, "actSortCancel")->trigger();
  EXPECT_EQ(m.index(0, 1).data().toString(), q("101"));
  EXPECT_FALSE(m.headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
  // A title click sorts ascending, a second one descending.
  QTest::mouseClick(grid->horizontalHeader()->viewport(), Qt::LeftButton, {},
                    QPoint(grid->horizontalHeader()->sectionViewportPosition(2) + 5, 5));
  // 中砂 comes first by code point, 中 being U+4E2D and lower than 挖, 普 and 水. An order by pinyin
  // would put 普工 first.
  EXPECT_EQ(m.index(0, 2).data().toString(), q("中砂"));
  EXPECT_EQ(m.headerData(2, Qt::Horizontal, Qt::ForegroundRole).value<QBrush>().color(), QColor(0x00, 0x00, 0x80));
}

TEST_F(PickerTest, MenusAndTheCloseRule) {
  ui::TfrmSelectCl picker(systemLibrary(), seam_);
  picker.show();
  std::vector<QString> entries;
  for (QAction* a : picker.contextMenu()->actions())
    entries.push_back(a->isSeparator() ? q("-") : a->text());
  EXPECT_EQ(entries, (std::vector<QString>{q("过滤(&L)"), q("排序(&V)"), q("查找(&F)"), q("-"), q("选择(&S)")}));
  std::vector<QString> ticks;
  // The last entry of the context menu opens the submenu with the commands that tick in bulk.
  for (QAction* a : picker.contextMenu()->actions().back()->menu()->actions()) ticks.push_back(a->text());
  EXPECT_EQ(ticks, (std::vector<QString>{q("全部选定(&A)"), q("反向选择(&I)")}));

  // Find: the grid's find dialog, modal, with an empty text; it finds in the list.
  QString openedWith = q("?");
  whenModal([&](QWidget* w) {
    auto* find = qobject_cast<ui::FindDialog*>(w);
    ASSERT_NE(find, nullptr);
    openedWith = find->textEdit()->text();
    find->textEdit()->setText(q("挖掘机"));
    find->findNext();
    // Closing the dialog ends its modal loop, and only then does the click on btnFind below
    // return.
    find->reject();
  });
  QTest::mouseClick(picker.findChild<QToolButton*>("btnFind"), Qt::LeftButton);
  // openedWith started as "?", so an empty text here proves that the dialog was reached and its
  // field was really empty.
  EXPECT_EQ(openedWith, QString());
  // 挖掘机 is the fifth material of the unfiltered list, which is row 4.
  EXPECT_EQ(picker.grid()->currentIndex().row(), 4);

  // The answer is queued before the click, because the message box is answered while the click is
  // still being handled.
  seam_.answer(QMessageBox::Ok);
  QTest::mouseClick(picker.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  const ShownMessage m = only();
  EXPECT_EQ(m.text, q("请选择你要添加的材料！"));
  EXPECT_EQ(m.icon, QMessageBox::Information);
  EXPECT_TRUE(picker.isVisible());
  QTest::keyClick(&picker, Qt::Key_Escape);
  EXPECT_FALSE(picker.isVisible());
  EXPECT_EQ(picker.result(), QDialog::Rejected);
}

class MinistryMaterialsTest : public PickerTest {
protected:
  // Ticks the rows of these codes in the picker that opens and closes it.
  void addThroughPicker(std::vector<QString> codes, bool ok = true) {
    // Set up before chooseFromButton, which blocks until the picker closes. The lambda copies its
    // arguments since the timer calls it later.
    whenModal([codes, ok](QWidget* w) {
      auto* picker = qobject_cast<ui::TfrmSelectCl*>(w);
      ASSERT_NE(picker, nullptr);
      const QAbstractItemModel& m = *picker->grid()->model();
      // Ticking a box does not move rows, so the index stays right while the loop clicks its way
      // down. Codes are compared as the text shown in column 1.
      for (int r = 0; r < m.rowCount(); ++r)
        if (std::find(codes.begin(), codes.end(), m.index(r, 1).data().toString()) != codes.end()) toggle(picker->grid(), r);
      QTest::mouseClick(picker->findChild<QPushButton*>(ok ? "btnOK" : "btnCancel"), Qt::LeftButton);
    });
    chooseFromButton("btnAdd", q("添加部颁材料(&S)..."));
  }
  fs::path openFile(const std::vector<PriceRow>& rows) {
    fs::create_directories(library());
    // The message about unsaved changes quotes this file name, so WhenTheCommandRefuses depends on
    // it.
    const fs::path file = library() / "价目.mdb";
    write_price_file(file, rows);
    openThroughMenu(QString::fromStdString(file.string()));
    return file;
  }
};

TEST_F(MinistryMaterialsTest, ChosenMaterialsAreAddedAndWrittenAtOnce) {
  const fs::path file = openFile({{301, "旧水泥", "袋装", "t", 5.5}});
  addThroughPicker({q("101"), q("301"), q("401")});
  // The file is read without any save command in between. 301 was ticked but is already in the
  // file, so it is not added again and keeps its old name, specification and price. The new
  // records get an empty specification and a price of 0.
  EXPECT_EQ(exported_rows(file), (std::vector<ExportedRow>{{"0", "301", "旧水泥", "袋装", "t", "5.5000"},
                                                           {"0", "101", "普工", std::nullopt, "工日", "0.0000"},
                                                           {"0", "401", "挖掘机", std::nullopt, "台班", "0.0000"}}));
  EXPECT_EQ(reader_and_check_faults(file), std::vector<std::string>{});
  EXPECT_EQ(window().model().rowCount(), 3);

  // Cancelled: nothing added, nothing asked.
  addThroughPicker({q("302")}, false);
  // Still the three rows from before. No answer was scripted for this step, as cancelling shows no
  // message.
  EXPECT_EQ(exported_rows(file).size(), 3u);
}

TEST_F(MinistryMaterialsTest, WhenTheCommandRefuses) {
  // No price file is open yet. The command is refused before any picker appears, so whenModal is
  // not needed here.
  seam_.answer(QMessageBox::Ok);
  chooseFromButton("btnAdd", q("添加部颁材料(&S)..."));
  EXPECT_EQ(only().text, ui::text::noConnection);

  openFile({{301, "水泥", "", "t", 1}});
  // This first change is posted. The setData after it leaves the record under edit, and that
  // pending change is what the command refuses to work over.
  typeInto(0, window().model().columnOf("Name"), q("改了"));  // posted
  window().model().setData(window().model().index(0, window().model().columnOf("Name")), q("再改"), Qt::EditRole);
  seam_.answer(QMessageBox::Ok);
  chooseFromButton("btnAdd", q("添加部颁材料(&S)..."));
  const ShownMessage m = only();
  EXPECT_EQ(m.text, q("文件“价目.mdb”已被修改，先保存其修改的内容！"));
  EXPECT_EQ(m.icon, QMessageBox::Warning);
  // Drops the pending change, so the next use of the command gets past the warning about a
  // modified file.
  window().records().data().cancel();

  // A library record with a blank name stops the adding at that record.
  write_system_library(systemLibrary(), {{501, "钢材", "t", 3}, {502, " ", "t", 3}, {503, "木材", "m3", 3}});
  seam_.answer(QMessageBox::Ok);
  addThroughPicker({q("501"), q("502"), q("503")});
  EXPECT_EQ(only().text, ui::text::nameEmpty);
  std::vector<std::string> codes;
  for (const auto& r : exported_rows(library() / "价目.mdb")) codes.push_back(*r[1]);
  // 301 was in the file before. 501 was added ahead of the blank name of 502 and stays written,
  // and 503, which comes after it, was not reached.
  EXPECT_EQ(codes, (std::vector<std::string>{"301", "501"}));
  window().records().data().cancel();

  // No system library: the picker does not open.
  fs::remove(systemLibrary());
  seam_.answer(QMessageBox::Ok);
  chooseFromButton("btnAdd", q("添加部颁材料(&S)..."));
  // Only a part of the text is looked for, since the message says more than these words.
  EXPECT_NE(only().text.indexOf(q("找不到系统库")), -1);
}

// Several at once: each new record gets the code as its qtCode key too (one
// taken already by another record gets a suffix), so the keys differ.
TEST_F(MinistryMaterialsTest, ForeignCodedFilesGetTheCodeAsTextAndAKeyOfTheirOwn) {
  fs::create_directories(library());
  const fs::path file = library() / "外码.mdb";
  write_foreign_file(file, {{7, "水泥", "", "t", 1}});
  jet::Database::open(file.string()).insert("信息表", {{"FID", std::int64_t{0}}, {"qtCode", std::string("401")},
                                                      {"Code", std::string("8")}, {"Name", std::string("砂")}});
  openThroughMenu(QString::fromStdString(file.string()));
  addThroughPicker({q("401"), q("101")});
  const auto rows = exported_rows(file);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2], (ExportedRow{"0", "101", "普工", std::nullopt, "工日", "0.0000", "101"}));
  EXPECT_EQ(rows[3], (ExportedRow{"0", "401-2", "挖掘机", std::nullopt, "台班", "0.0000", "401"}));
  EXPECT_EQ(reader_and_check_faults(file), std::vector<std::string>{});
  EXPECT_EQ(window().model().rowCount(), 4);
}

class WindowImportTest : public PickerTest {
protected:
  void SetUp() override {
    PickerTest::SetUp();
    // 1001 leads to 301, which the system library has, and 1002 to 999, which it lacks. The second
    // matters when the buffer is saved, as only library codes give a second row.
    write_bytes(program_ / "TarvoToKelBm.txt", "1001=301\n1002=999\n");
  }
  void importFile(const fs::path& bgq) {
    // The choice is scripted first, because the file dialog is answered while the command is still
    // running.
    seam_.chooseFile(QString::fromStdString(bgq.string()));
    chooseFromButton("btnImport", q("Tarvo建筑信息价"));
  }
  fs::path bgq(const std::vector<BgqTable>& tables) {
    const fs::path f = tmp_.path() / "bulletin.bgq";
    write_bgq(f, tables);
    return f;
  }
};

TEST_F(WindowImportTest, TheAreaWindowOffersTheTablesAreaColumnsInOrder) {
  const fs::path month = bgq({price_table("MonthPrice", "库编码", {"厦门", "其他", "福州"}, {{"1001", "水泥", 10}})});
  std::vector<QString> offered;
  QString firstLabel;
  whenModal([&](QWidget* w) {
    auto* area = qobject_cast<ui::TfrmSelectXXJArea*>(w);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->windowTitle(), q("导入信息价"));
    for (int i = 0; i < area->list()->count(); ++i) offered.push_back(area->list()->item(i)->text());
    // Read before the test touches the list, so this is the area selected when the window opens.
    firstLabel = area->area();
    // OK with nothing selected asks for an area and stays open.
    area->list()->clearSelection();
    // The message box is answered by the seam, so no second modal dialog opens inside this one and
    // a single whenModal is enough.
    seam_.answer(QMessageBox::Ok);
    QTest::mouseClick(area->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    EXPECT_TRUE(area->isVisible());
    // Item 1 is 福州, although it is the third price column of the table: 其他 is no area and does not
    // appear in the list.
    QListWidgetItem* fuzhou = area->list()->item(1);
    QTest::mouseClick(area->list()->viewport(), Qt::LeftButton, {}, area->list()->visualItemRect(fuzhou).center());
    EXPECT_EQ(area->area(), q("福州"));
    QTest::mouseClick(area->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  });
  importFile(month);
  const ShownMessage m = only();
  EXPECT_EQ(m.text, q("请选择导入信息价的地区！"));
  EXPECT_EQ(m.title, q("警告"));
  EXPECT_EQ(offered, (std::vector<QString>{q("厦门"), q("福州")}));
  EXPECT_EQ(firstLabel, q("厦门"));
  EXPECT_EQ(window().windowTitle(), q("管理信息价文件 - 福州_2024年第3期.mdb"));
  ASSERT_TRUE(window().bufferShown());
  const QAbstractItemModel& grid = *window().grid()->model();
  // The base price is 10 and price_table adds one for each further column, so 12 belongs to the
  // third. Counting by the position in the list would give 11, the price of 其他.
  EXPECT_EQ(grid.index(0, 4).data().toString(), q("12"));  // the 福州 column
  EXPECT_FALSE(window().grid()->isColumnHidden(5));        // "Kel代号" shown for MonthPrice
  EXPECT_EQ(grid.index(0, 5).data().toString(), q("301"));

  // Cancelled: the import ends, the buffer is empty.
  whenModal([](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>("btnCancel"), Qt::LeftButton); });
  // Imports the same file again, this time with the area window cancelled, so the record from the
  // first import must be gone afterwards.
  importFile(month);
  EXPECT_EQ(grid.rowCount(), 0);
}

// Typed in the import buffer as a person types, Enter then Down: each value
// lands in the row shown as current, and the current cell is where Down put it.
TEST_F(WindowImportTest, TypingInTheBufferGoesToTheCurrentRow) {
  importFile(bgq({price_table("JiXiePrice", "库编码", {"单价"}, {{"1001", "水泥", 350}, {"1002", "砂", 80}})}));
  ASSERT_TRUE(window().bufferShown());
  auto* view = window().grid();
  const QModelIndex first = view->model()->index(0, 4);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(first).center());
  typeKeys("99");
  press(Qt::Key_Return);
  press(Qt::Key_Down);
  EXPECT_EQ(view->currentIndex(), view->model()->index(1, 4));
  typeKeys("77");
  press(Qt::Key_Return);
  press(Qt::Key_Up);
  EXPECT_EQ(view->model()->index(0, 4).data().toString(), q("99"));
  EXPECT_EQ(view->model()->index(1, 4).data().toString(), q("77"));
  EXPECT_EQ(view->currentIndex(), view->model()->index(0, 4));
}

TEST_F(WindowImportTest, ImportReviewAndSave) {
  fs::create_directories(library());
  const fs::path open = library() / "开着的.mdb";
  write_price_file(open, {{1, "旧", "", "t", 1}});
  openThroughMenu(QString::fromStdString(open.string()));

  // A bad file leaves the open price file as it was.
  const fs::path broken = tmp_.path() / "broken.bgq";
  write_bytes(broken, "not a database");
  seam_.answer(QMessageBox::Ok);
  importFile(broken);
  EXPECT_NE(only().text.indexOf(q("不是可读的Access数据库")), -1);
  EXPECT_TRUE(window().fileConnected());
  EXPECT_EQ(window().windowTitle(), q("管理信息价文件 - 开着的.mdb"));

  importFile(bgq({price_table("JiXiePrice", "库编码", {"单价"}, {{"1001", "水泥", 350}, {"1002", "砂", 80}})}));
  EXPECT_FALSE(window().fileConnected());
  ASSERT_TRUE(window().bufferShown());
  EXPECT_EQ(window().windowTitle(), q("管理信息价文件 - 福州市_2024年第3期.mdb"));
  EXPECT_TRUE(window().grid()->isColumnHidden(5));
  // The status bar names what the grid shows.
  EXPECT_EQ(window().statusText(), ui::text::statusImported.arg(q("bulletin.bgq")).arg(2));
  EXPECT_EQ(window().countsText(), ui::text::statusCounts.arg(2).arg(0));

  // A typed code or price that is no number is refused and the cell keeps its value.
  QAbstractItemModel& grid = *window().grid()->model();
  const std::pair<int, const char*> refusedTypings[] = {{0, "12a"}, {0, "1.5"}, {4, "贵"}, {4, "inf"}};
  for (auto [col, typed] : refusedTypings) {
    const QString before = grid.index(0, col).data().toString();
    seam_.answer(QMessageBox::Ok);
    EXPECT_FALSE(grid.setData(grid.index(0, col), q(typed), Qt::EditRole));
    EXPECT_TRUE(only().text.contains(q(typed))) << typed;
    EXPECT_EQ(grid.index(0, col).data().toString(), before);
  }
  EXPECT_EQ(window().importBuffer().cdsQtXxj().state(), packet::ClientDataSet::State::browse);

  // The buffer's check: a Kel代号 that is no integer keeps the record under edit.
  grid.setData(grid.index(1, 5), q("abc"), Qt::EditRole);
  seam_.answer(QMessageBox::Ok);
  clickButton("btnSave");
  const ShownMessage refused = only();
  EXPECT_EQ(refused.text, q("Kel代号必须为整形！"));
  EXPECT_EQ(refused.title, q("警告"));
  EXPECT_EQ(window().importBuffer().cdsQtXxj().state(), packet::ClientDataSet::State::edit);
  grid.setData(grid.index(1, 5), q("302"), Qt::EditRole);

  // Sorted by price: the save writes the grid's order.
  window().grid()->setCurrentIndex(grid.index(0, 4));
  chooseFromButton("btnSort", q("按从小到大(&A)"));
  EXPECT_EQ(grid.index(0, 0).data().toString(), q("1002"));
  const fs::path saved = library() / "福州市_2024年第3期.mdb";
  seam_.answer(QMessageBox::Ok);
  clickButton("btnSave");
  EXPECT_EQ(only().text, q("保存成功！"));
  EXPECT_EQ(exported_rows(saved), (std::vector<ExportedRow>{{"1", "1002", "砂", "规格2", "t", "80.0000"},
                                                            {"1", "302", "中砂", "规格2", "m3", "80.0000"},
                                                            {"1", "1001", "水泥", "规格1", "t", "350.0000"},
                                                            {"1", "301", "水泥", "规格1", "t", "350.0000"}}));
  EXPECT_EQ(reader_and_check_faults(saved), std::vector<std::string>{});
  // The first file is still open on the save connection: the next one is "_1".
  seam_.answer(QMessageBox::Ok);
  clickButton("btnSave");
  EXPECT_EQ(only().text, q("保存成功！"));
  EXPECT_EQ(window().windowTitle(), q("管理信息价文件 - 福州市_2024年第3期_1.mdb"));
  EXPECT_EQ(exported_rows(library() / "福州市_2024年第3期_1.mdb").size(), 4u);
  // Save as offers the suggested path; a file in use is refused.
  seam_.chooseFile(QString::fromStdString((library() / "福州市_2024年第3期_1.mdb").string()));
  seam_.answer(QMessageBox::Ok);
  clickButton("btnSaveAs");
  EXPECT_EQ(only().text, q("有重名的信息价目，请重新命名！"));
  EXPECT_EQ(seam_.dialogs.back().fileName, q("福州市_2024年第3期.mdb"));
  EXPECT_EQ(seam_.dialogs.back().folder, QString::fromStdString(library().string()));

  // An import that fails at its second record changes nothing: the shown
  // buffer stays whole and can still be saved.
  const fs::path badPrice = tmp_.path() / "bad-price.bgq";
  write_bgq(badPrice, {BgqTable{"JiXiePrice",
                                {{"库编码"}, {"库名称"}, {"库规格"}, {"库单位"}, {"单价"}},
                                {{std::string("1003"), std::string("碎石"), std::string(""), std::string("m3"), std::string("9")},
                                 {std::string("1004"), std::string("钢筋"), std::string(""), std::string("t"), std::string("贵")}}}});
  seam_.answer(QMessageBox::Ok);
  importFile(badPrice);
  EXPECT_NE(only().text.indexOf(q("第2条记录的单价“贵”不是数字")), -1);
  EXPECT_EQ(grid.rowCount(), 2);
  EXPECT_EQ(window().windowTitle(), q("管理信息价文件 - 福州市_2024年第3期_1.mdb"));
  EXPECT_TRUE(window().importBuffer().complete());

  // Opening a price file discards the buffer.
  openThroughMenu(QString::fromStdString(open.string()));
  EXPECT_FALSE(window().bufferShown());
  EXPECT_FALSE(window().importBuffer().is_open());
  EXPECT_EQ(window().model().rowCount(), 1);
}

}  // namespace
}  // namespace lh::ratebook::testing
