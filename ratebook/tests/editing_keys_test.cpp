// The grid's editing keys on the real window (offscreen), pressed as a
// person presses them: Delete, Ctrl+Z and Ctrl+Y, Ctrl+C and Ctrl+V; and
// the window's size and column widths kept between runs. Every written
// file is read back by mdbtools and mdb-reader.

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include "ratebook/tests/gui_harness.h"
#include "ratebook/ui/grid_editing.h"
#include "ratebook/ui/messages.h"
#include "ratebook/ui/price_grid.h"
#include "ratebook/ui/price_table_model.h"
#include "ratebook/ui/window_state.h"

namespace lh::ratebook::testing {
namespace {

namespace fs = std::filesystem;
namespace text = ui::text;

QString q(const char* s) { return QString::fromUtf8(s); }

const std::vector<PriceRow> kFive = {
    {101, "水泥", "P.O 42.5", "t", 300.5}, {102, "中砂", "", "m3", 60}, {103, "碎石", "2-4cm", "m3", 75.25},
    {104, "钢筋", "HRB400", "t", 4200},    {105, "木材", "", "m3", 1500},
};

// The file's records as mdb-export reads them, one text per record:
// code|name|guige|unit|price.
std::vector<std::string> inFile(const fs::path& file) {
  std::vector<std::string> out;
  for (const ExportedRow& r : exported_rows(file)) {
    std::string line;
    for (std::size_t c = 1; c < r.size(); ++c) line += (c > 1 ? "|" : "") + r[c].value_or("");
    out.push_back(line);
  }
  return out;
}

const std::vector<std::string> kFiveInFile = {"101|水泥|P.O 42.5|t|300.5000", "102|中砂||m3|60.0000",
                                              "103|碎石|2-4cm|m3|75.2500", "104|钢筋|HRB400|t|4200.0000",
                                              "105|木材||m3|1500.0000"};

class EditingKeysTest : public GuiTest {
protected:
  void SetUp() override {
    GuiTest::SetUp();
    fs::create_directories(library());
    file_ = library() / "样例.mdb";
    write_price_file(file_, kFive);
    openThroughMenu(QString::fromStdString(file_.string()));
    ASSERT_TRUE(window().fileConnected());
  }
  void undo() { press(Qt::Key_Z, Qt::ControlModifier); }
  void redo() { press(Qt::Key_Y, Qt::ControlModifier); }
  // Puts `block` on the clipboard and pastes it at a cell; a row past the
  // end is the new row that Down on the last row opens.
  void pasteText(const QString& block, int row, int column) {
    QApplication::clipboard()->setText(block);
    const bool newRow = row == window().model().rowCount();
    clickCell(newRow ? row - 1 : row, column);
    if (newRow) press(Qt::Key_Down);
    ASSERT_EQ(window().grid()->currentIndex(), window().model().index(row, column));
    press(Qt::Key_V, Qt::ControlModifier);
  }
  std::vector<std::string> file() const { return inFile(file_); }
  void expectReadersAgree() const { EXPECT_EQ(reader_and_check_faults(file_), std::vector<std::string>{}); }

  fs::path file_;
};

// ---- Delete ----------------------------------------------------------------------------

TEST_F(EditingKeysTest, DeleteAsksAsTheToolbarDoesAndDeletesTheSelectedRecords) {
  markRows({1, 3});
  seam_.answer(QMessageBox::No);
  press(Qt::Key_Delete);
  EXPECT_EQ(seam_.takeTexts(), std::vector<QString>{text::askDelete.arg(2)});
  EXPECT_EQ(file(), kFiveInFile);

  seam_.answer(QMessageBox::Yes);
  press(Qt::Key_Delete);
  EXPECT_EQ(seam_.takeTexts(), std::vector<QString>{text::askDelete.arg(2)});
  EXPECT_EQ(file(), (std::vector<std::string>{kFiveInFile[0], kFiveInFile[2], kFiveInFile[4]}));
  EXPECT_EQ(window().model().rowCount(), 3);

  // In an open cell editor Delete edits the text.
  clickCell(0, column("Name"));
  press(Qt::Key_F2);
  auto* editor = qobject_cast<QLineEdit*>(openEditor());
  ASSERT_NE(editor, nullptr);
  editor->setCursorPosition(0);
  QTest::keyClick(editor, Qt::Key_Delete);
  QTest::keyClick(editor, Qt::Key_Return);
  clickCell(1, 1);  // leaving the row posts it
  EXPECT_EQ(file().front(), "101|泥|P.O 42.5|t|300.5000");
  EXPECT_EQ(file().size(), 3u);
  expectReadersAgree();
}

// ---- undo and redo -----------------------------------------------------------------------

// An edit, an insert and a delete, each undone and redone through the file.
TEST_F(EditingKeysTest, UndoAndRedoTakeEachPostedChangeBackAndForthInTheFile) {
  typeInto(0, column("DJValue"), "310");
  press(Qt::Key_Insert);
  const int added = window().model().editingRow();
  typeInto(added, column("Code"), "106");
  typeInto(added, column("Name"), q("沥青"));
  clickCell(1, 1);  // leaving the new row posts it
  markRows({2});
  seam_.answer(QMessageBox::Yes);
  press(Qt::Key_Delete);
  seam_.shown.clear();
  const std::vector<std::string> changed = {"101|水泥|P.O 42.5|t|310.0000", kFiveInFile[1], kFiveInFile[3],
                                            kFiveInFile[4], "106|沥青|||0.0000"};
  ASSERT_EQ(file(), changed);

  undo();  // the delete: the record is back (at the end of the file)
  EXPECT_EQ(file(), (std::vector<std::string>{changed[0], changed[1], changed[2], changed[3], changed[4], kFiveInFile[2]}));
  undo();  // the insert
  undo();  // the edit
  // 103 came back last in the file's order.
  const std::vector<std::string> original = {kFiveInFile[0], kFiveInFile[1], kFiveInFile[3], kFiveInFile[4], kFiveInFile[2]};
  EXPECT_EQ(file(), original);
  EXPECT_EQ(cell(0, column("DJValue")), "300.5");
  undo();  // nothing more to undo
  EXPECT_EQ(file(), original);
  expectReadersAgree();

  redo();
  redo();
  press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);  // the other redo key
  EXPECT_EQ(file(), changed);
  EXPECT_EQ(window().model().rowCount(), 5);
  redo();  // nothing more to redo
  EXPECT_EQ(file(), changed);
  expectReadersAgree();
}

// In a view sorted by price an edit moves its record; the undo finds it
// there and the record moves back.
TEST_F(EditingKeysTest, UndoInASortedViewTakesBackTheRecordThatMoved) {
  QHeaderView* titles = window().grid()->horizontalHeader();
  const int price = column("DJValue");
  QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, QPoint(titles->sectionViewportPosition(price) + 5, 5));
  QApplication::processEvents();
  ASSERT_EQ(cell(0, 0), "102");  // 60 is the lowest price
  typeInto(0, price, "9999");
  clickCell(1, 1);
  ASSERT_EQ(cell(4, 0), "102");
  EXPECT_EQ(file()[1], "102|中砂||m3|9999.0000");
  undo();
  EXPECT_EQ(file(), kFiveInFile);
  EXPECT_EQ(cell(0, 0), "102");
  EXPECT_EQ(cell(0, price), "60");
  redo();
  EXPECT_EQ(file()[1], "102|中砂||m3|9999.0000");
  EXPECT_EQ(cell(4, 0), "102");
}

// A record under edit is posted first, so Ctrl+Z takes back that very
// change; a post the rules refuse stops the undo with their message.
TEST_F(EditingKeysTest, UndoPostsTheRecordUnderEditFirst) {
  clickCell(1, column("Name"));
  press(Qt::Key_F2);
  auto* editor = qobject_cast<QLineEdit*>(openEditor());
  ASSERT_NE(editor, nullptr);
  editor->setText(q("细砂"));
  QTest::keyClick(editor, Qt::Key_Return);  // committed, the row still under edit
  QApplication::processEvents();
  ASSERT_TRUE(window().records().editing());
  undo();
  EXPECT_FALSE(window().records().editing());
  EXPECT_EQ(cell(1, column("Name")), q("中砂"));
  EXPECT_EQ(file(), kFiveInFile);
  redo();
  EXPECT_EQ(file()[1], "102|细砂||m3|60.0000");

  typeInto(2, column("Name"), " ");
  ASSERT_TRUE(window().records().editing());
  seam_.answer(QMessageBox::Ok);
  undo();
  EXPECT_EQ(seam_.takeTexts(), std::vector<QString>{text::nameEmpty});
  EXPECT_EQ(file()[1], "102|细砂||m3|60.0000");
  window().records().data().cancel();
}

// A change made behind the history (another part of the program writing
// the record set) makes an undo impossible: it says why, changes nothing,
// and the same undo works again once the record is as it was.
TEST_F(EditingKeysTest, ARefusedUndoSaysWhyAndKeepsTheHistorySound) {
  typeInto(0, column("Name"), q("水泥（袋装）"));
  clickCell(1, 1);
  auto& d = window().records().data();
  auto rename = [&](const char16_t* name) {
    d.move_to(1);
    d.edit();
    d.set_value("Name", packet::Value::wide_text(name));
    d.post();
    ASSERT_TRUE(window().records().write_through());
  };
  rename(u"水泥（散装）");
  const int before = window().editing().undo().stack().index();
  seam_.answer(QMessageBox::Ok);
  undo();
  EXPECT_EQ(seam_.takeTexts(), std::vector<QString>{text::changeRefused.arg(text::recordGone)});
  EXPECT_EQ(window().editing().undo().stack().index(), before);
  EXPECT_EQ(file()[0], "101|水泥（散装）|P.O 42.5|t|300.5000");

  rename(u"水泥（袋装）");
  undo();
  EXPECT_EQ(file(), kFiveInFile);
  EXPECT_EQ(window().editing().undo().stack().index(), before - 1);
}

TEST_F(EditingKeysTest, AtLeastTheLastHundredChangesCanBeUndone) {
  const int price = column("DJValue");
  for (int i = 1; i <= 101; ++i) typeInto(i % 5, price, QString::number(1000 + i));
  clickCell(0, 0);
  ASSERT_EQ(file()[1], "102|中砂||m3|1101.0000");
  for (int i = 0; i < 101; ++i) undo();
  EXPECT_EQ(file(), kFiveInFile);
  expectReadersAgree();
}

// Opening another file starts a history of its own.
TEST_F(EditingKeysTest, TheHistoryBelongsToTheOpenFile) {
  typeInto(0, column("Name"), q("水泥（袋装）"));
  clickCell(1, 1);
  write_price_file(library() / "另一个.mdb", kFive);
  openThroughMenu(inLibrary("另一个.mdb"));
  undo();
  EXPECT_EQ(inFile(library() / "另一个.mdb"), kFiveInFile);
  EXPECT_EQ(file()[0], "101|水泥（袋装）|P.O 42.5|t|300.5000");
}

// ---- copy and paste ------------------------------------------------------------------------

TEST_F(EditingKeysTest, CopyPutsTheSelectedCellsOnTheClipboardAsTextAndHtml) {
  clickCell(1, column("Name"));
  clickCell(2, column("Guige"), Qt::ShiftModifier);
  press(Qt::Key_C, Qt::ControlModifier);
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->text(), q("中砂\t\n碎石\t2-4cm\n"));
  EXPECT_TRUE(mime->hasHtml());
  EXPECT_TRUE(mime->html().contains(q("<tr><td>碎石</td><td>2-4cm</td></tr>"))) << mime->html().toStdString();
  // Whole marked records: every column, prices as the grid shows them.
  markRows({0, 4});
  press(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), q("101\t水泥\tP.O 42.5\tt\t300.5\n105\t木材\t\tm3\t1500\n"));
}

// From the current cell on: existing records changed, the rows past the
// end appended, the whole paste one change for Ctrl+Z and Ctrl+Y.
TEST_F(EditingKeysTest, PasteChangesAndAppendsRecordsAsOneChange) {
  pasteText(q("104\t钢筋\tHRB400 Φ16\tt\t4350.5\r\n105\t木材\t\tm3\t1500\r\n106\t柴油\t0号\tkg\t8.12\r\n107\t石灰\t\tt\t\r\n"), 3, 0);
  const std::vector<std::string> pasted = {kFiveInFile[0], kFiveInFile[1], kFiveInFile[2], "104|钢筋|HRB400 Φ16|t|4350.5000",
                                           kFiveInFile[4], "106|柴油|0号|kg|8.1200", "107|石灰||t|0.0000"};
  EXPECT_EQ(file(), pasted);
  EXPECT_EQ(window().model().rowCount(), 7);
  // The pasted cells are selected, the current cell where the paste began.
  const QItemSelectionModel* selection = window().grid()->selectionModel();
  EXPECT_EQ(selection->selectedIndexes().size(), 4 * 5);
  EXPECT_TRUE(selection->isSelected(window().model().index(6, 4)));
  EXPECT_EQ(window().grid()->currentIndex(), window().model().index(3, 0));
  expectReadersAgree();
  undo();
  EXPECT_EQ(file(), kFiveInFile);
  EXPECT_EQ(window().model().rowCount(), 5);
  redo();
  EXPECT_EQ(file(), pasted);
  expectReadersAgree();

  // Copied from the grid and pasted back one column on: names into specs.
  clickCell(0, column("Name"));
  press(Qt::Key_C, Qt::ControlModifier);
  clickCell(1, column("Guige"));
  press(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(file()[1], "102|中砂|水泥|m3|60.0000");
}

TEST_F(EditingKeysTest, APasteWithAFaultIsRefusedWholeNamingItsRowAndColumn) {
  struct Case {
    const char* block;
    int row, column;
    QString message;
  } cases[] = {
      {"103\t碎石\t\tm3\t80\n104\t钢筋\t\tt\tabc\n", 2, 0,
       text::pasteRefused.arg(2).arg(q("单价"), text::notNumber.arg("abc"))},
      {"108\t甲\n108\t乙\n", 5, 0, text::pasteRefused.arg(2).arg(q("代号"), text::duplicateKey)},
      {"109\t丙\n\t丁\n", 5, 0, text::pasteRefused.arg(2).arg(q("代号"), text::codeEmpty)},
      {"1.5\n", 0, 0, text::pasteRefused.arg(1).arg(q("代号"), text::notInteger.arg("1.5"))},
      {"t\t1\textra\n", 0, 3, text::pasteRefused.arg(1).arg(q("6"), text::pastePastLastColumn)},
  };
  for (const Case& c : cases) {
    seam_.answer(QMessageBox::Ok);
    pasteText(q(c.block), c.row, c.column);
    EXPECT_EQ(seam_.takeTexts(), std::vector<QString>{c.message}) << c.block;
    EXPECT_EQ(file(), kFiveInFile) << c.block;
    EXPECT_EQ(window().model().rowCount(), 5);
  }
  const QString tooLong = QString(51, QChar(0x957F));
  seam_.answer(QMessageBox::Ok);
  pasteText(tooLong, 0, column("Name"));
  EXPECT_EQ(seam_.takeTexts(),
            std::vector<QString>{text::pasteRefused.arg(1).arg(q("名称"), text::pasteTooLong.arg(tooLong).arg(50))});
  EXPECT_FALSE(window().editing().undo().stack().canUndo());
}

// A paste the file cannot take (marked read-only meanwhile) stays in the
// grid, counted as not written, and Save writes it once it can.
TEST_F(EditingKeysTest, APasteThatCannotReachTheFileIsKeptAndWrittenLater) {
  fs::permissions(file_, fs::perms::owner_read);
  seam_.answer(QMessageBox::Ok);
  pasteText(q("106\t柴油\t0号\tkg\t8.12\n107\t石灰\t\tt\t1\n"), 5, 0);
  const ShownMessage m = only();
  EXPECT_EQ(m.icon, QMessageBox::Warning) << m.text.toStdString();
  EXPECT_EQ(window().model().rowCount(), 7);
  EXPECT_EQ(window().statusText(), text::statusUnsaved.arg(2));
  EXPECT_EQ(file(), kFiveInFile);

  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  clickButton("btnSave");
  EXPECT_EQ(file().size(), 7u);
  EXPECT_EQ(file()[6], "107|石灰||t|1.0000");
  expectReadersAgree();
}

// ---- what is kept between runs -------------------------------------------------------------

TEST_F(EditingKeysTest, TheWindowSizeAndColumnWidthsAreKeptPerUserBetweenRuns) {
  QHeaderView* titles = window().grid()->horizontalHeader();
  titles->resizeSection(column("Name"), 333);  // as a drag of its edge ends
  window().resize(700, 500);
  window().hide();  // the window closes
  const QString kept = QString::fromStdString((tmp_.path() / "config" / "ratebook" / "ratebook.conf").string());
  EXPECT_EQ(ui::WindowState::settingsFile(), kept);
  EXPECT_TRUE(QFileInfo::exists(kept));

  startWindow();
  EXPECT_EQ(window().size(), QSize(700, 500));
  openThroughMenu(QString::fromStdString(file_.string()));
  EXPECT_EQ(window().grid()->horizontalHeader()->sectionSize(column("Name")), 333);
  const int guige = window().grid()->horizontalHeader()->sectionSize(column("Guige"));

  // The foreign-coded layout keeps widths of its own.
  write_foreign_file(library() / "外码.mdb", kFive);
  openThroughMenu(inLibrary("外码.mdb"));
  EXPECT_NE(window().grid()->horizontalHeader()->sectionSize(column("Name")), 333);
  openThroughMenu(QString::fromStdString(file_.string()));
  EXPECT_EQ(window().grid()->horizontalHeader()->sectionSize(column("Name")), 333);
  EXPECT_EQ(window().grid()->horizontalHeader()->sectionSize(column("Guige")), guige);
}

}  // namespace
}  // namespace lh::ratebook::testing
