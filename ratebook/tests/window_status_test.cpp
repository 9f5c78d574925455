// What the window tells and where the keys go: the grid has the keyboard
// at once after a file opens, a title click keeps the current record, and
// the status bar counts the records shown and those Delete would take.

#include <QApplication>
#include <QHeaderView>
#include <QStatusBar>
#include <QTest>

#include "ratebook/tests/gui_harness.h"
#include "ratebook/ui/messages.h"
#include "ratebook/ui/price_grid.h"
#include "ratebook/ui/price_table_model.h"

namespace lh::ratebook::testing {
namespace {

namespace fs = std::filesystem;
namespace text = ui::text;

class WindowStatusTest : public GuiTest {
protected:
  // `n` records with codes 1001.. and prices falling, so a price sort reverses them.
  fs::path writeRows(const std::string& name, int n) {
    std::vector<PriceRow> rows;
    for (int i = 0; i < n; ++i) rows.push_back({1001 + i, "材料" + std::to_string(i), "", "t", 10000.0 - i});
    fs::create_directories(library());
    write_price_file(library() / name, rows);
    return library() / name;
  }
  QString currentCode() { return cell(window().grid()->currentIndex().row(), column("Code")); }
};

TEST_F(WindowStatusTest, AfterOpeningTheGridHasTheKeysOnItsFirstCell) {
  const fs::path file = writeRows("焦点.mdb", 5);
  const auto check = [&](const char* how) {
    SCOPED_TRACE(how);
    EXPECT_EQ(window().focusWidget(), window().grid());
    EXPECT_EQ(window().grid()->currentIndex(), window().model().index(0, 0));
    // A key sent where the window sends keys moves the current cell.
    QTest::keyClick(window().focusWidget(), Qt::Key_Down);
    EXPECT_EQ(currentCode(), QStringLiteral("1002"));
  };
  openThroughMenu(QString::fromStdString(file.string()));
  check("through Open");
  // As "ratebook FILE" does at start: the window is shown, then the file opens.
  startWindow();
  window().openPath(QString::fromStdString(file.string()));
  check("named at start");
}

TEST_F(WindowStatusTest, ATitleClickSortsAsTheMenuDoesAndKeepsTheCurrentRecord) {
  writeRows("排序.mdb", 30);
  openThroughMenu(inLibrary("排序.mdb"));
  QHeaderView* header = window().grid()->horizontalHeader();
  const int price = column("DJValue");
  clickCell(3, price);
  for (const auto& [order, first] : {std::pair{Qt::AscendingOrder, "1030"}, std::pair{Qt::DescendingOrder, "1001"}}) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(price) + 5, 5));
    QApplication::processEvents();
    EXPECT_EQ(header->sortIndicatorOrder(), order);
    EXPECT_EQ(cell(0, column("Code")), QString::fromLatin1(first));
    EXPECT_EQ(currentCode(), QStringLiteral("1004"));
    EXPECT_EQ(window().grid()->currentIndex().column(), price);
    EXPECT_EQ(window().grid()->selectionModel()->selectedIndexes(), QModelIndexList{window().grid()->currentIndex()});
    EXPECT_TRUE(window().grid()->viewport()->rect().intersects(window().grid()->visualRect(window().grid()->currentIndex())));
  }
}

TEST_F(WindowStatusTest, TheStatusBarCountsRecordsAndSelectionAndSaysWhenSaved) {
  writeRows("计数.mdb", 40);
  openThroughMenu(inLibrary("计数.mdb"));
  EXPECT_EQ(window().countsText(), text::statusCounts.arg(40).arg(1));
  // Shift with the keys that move between rows marks whole records, so
  // what is highlighted is what Delete counts and takes.
  clickCell(2, 1);
  press(Qt::Key_Down, Qt::ShiftModifier);
  press(Qt::Key_PageDown, Qt::ShiftModifier);
  const int marked = window().grid()->currentIndex().row() - 2 + 1;
  EXPECT_GT(marked, 3);
  EXPECT_EQ(window().selectionKind(), ui::SelectionKind::markedRecords);
  EXPECT_EQ(window().countsText(), text::statusCounts.arg(40).arg(marked));
  seam_.answer(QMessageBox::Yes);
  clickButton("btnDelete");
  EXPECT_EQ(seam_.takeTexts(), std::vector<QString>{text::askDelete.arg(marked)});
  EXPECT_EQ(exported_rows(library() / "计数.mdb").size(), static_cast<std::size_t>(40 - marked));
  EXPECT_EQ(window().countsText(), text::statusCounts.arg(40 - marked).arg(1));

  typeInto(0, column("Name"), QStringLiteral("改过"));
  EXPECT_EQ(window().statusText(), text::statusEditing);
  clickButton("btnSave");
  EXPECT_EQ(window().statusText(), text::statusSaved);
  EXPECT_EQ(fileAsGrid(library() / "计数.mdb")[0][1], QStringLiteral("改过"));
  // The next change is no longer "saved" news.
  typeInto(1, column("Name"), QStringLiteral("又改"));
  clickCell(0, 1);
  EXPECT_EQ(window().statusText(), text::statusEditing);
}

}  // namespace
}  // namespace lh::ratebook::testing
