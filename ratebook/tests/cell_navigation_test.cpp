// Typing in the grid as a person does, key by key and click by click: every
// value lands in the record whose cell was shown as current, in the file's
// order and in a sorted view, and the file read back by mdb-export holds
// exactly that.

#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <map>

#include "ratebook/tests/gui_harness.h"
#include "ratebook/ui/price_grid.h"
#include "ratebook/ui/price_table_model.h"

namespace lh::ratebook::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<PriceRow> kRows = {
    {101, "水泥", "P.O 42.5", "t", 300.5}, {102, "中砂", "", "m3", 60}, {103, "碎石", "2-4cm", "m3", 75.25},
    {104, "钢筋", "HRB400", "t", 4200},    {105, "木材", "", "m3", 1500},
};

class GridEditingTest : public GuiTest {
protected:
  // A fresh copy of the rows, opened through the menu.
  fs::path openRows(const std::string& name) {
    fs::create_directories(library());
    write_price_file(library() / name, kRows);
    openThroughMenu(inLibrary(name));
    return library() / name;
  }
  void clickTitle(int c) {
    QHeaderView* header = window().grid()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(c) + 5, 5));
    QApplication::processEvents();
  }
  QString codeAt(int row) const { return cell(row, column("Code")); }
  // The code of the record the current cell is on.
  QString currentCode() { return codeAt(window().grid()->currentIndex().row()); }
  // The highlighted cells are the current one, and the record set stands on its record.
  void expectOneCurrentCell() {
    ui::PriceGrid* grid = window().grid();
    const QModelIndex current = grid->currentIndex();
    EXPECT_EQ(grid->selectionModel()->selectedIndexes(), QModelIndexList{current});
    if (!window().records().editing()) {
      EXPECT_EQ(window().model().recordOfRow(current.row()), window().records().data().recno());
    }
  }
};

// Code -> the grid's texts of that record, as the file holds it.
std::map<QString, std::vector<QString>> byCode(const std::vector<std::vector<QString>>& rows) {
  std::map<QString, std::vector<QString>> out;
  for (const auto& r : rows) out[r[0]] = r;
  return out;
}

enum class Leave { enterThenDown, downFromTheEditor, tabPastTheLastColumn, clickOnTheNextRow };

TEST_F(GridEditingTest, TheNextValueGoesToTheRecordShownAsCurrentInPlainAndSortedViews) {
  const std::pair<Leave, const char*> ways[] = {{Leave::enterThenDown, "Enter, Down"},
                                                {Leave::downFromTheEditor, "Down"},
                                                {Leave::tabPastTheLastColumn, "Tab"},
                                                {Leave::clickOnTheNextRow, "click"}};
  int n = 0;
  for (const bool sorted : {false, true})
    for (const auto& [leave, what] : ways) {
      SCOPED_TRACE(std::string(what) + (sorted ? ", sorted by 单价" : ", file order"));
      const fs::path file = openRows("导航" + std::to_string(++n) + ".mdb");
      const int price = column("DJValue");
      // Sorted by price, the first record's new price moves it to the end.
      if (sorted) clickTitle(price);
      const QString first = codeAt(0), second = codeAt(1);
      clickCell(0, price);
      typeKeys("4456");
      switch (leave) {
        case Leave::enterThenDown: press(Qt::Key_Return); press(Qt::Key_Down); break;
        case Leave::downFromTheEditor: press(Qt::Key_Down); break;
        case Leave::tabPastTheLastColumn: press(Qt::Key_Tab); break;
        case Leave::clickOnTheNextRow: clickCell(1, price); break;
      }
      EXPECT_EQ(currentCode(), second);
      expectOneCurrentCell();
      // Tab past the price goes on to the next record's code.
      const bool tab = leave == Leave::tabPastTheLastColumn;
      EXPECT_EQ(window().grid()->currentIndex().column(), tab ? column("Code") : price);
      typeKeys(tab ? "9001" : "5601");
      press(Qt::Key_Return);
      EXPECT_EQ(currentCode(), tab ? QStringLiteral("9001") : second);
      expectOneCurrentCell();
      clickButton("btnSave");

      std::map<QString, std::vector<QString>> want;
      for (const PriceRow& r : kRows) {
        const QString code = QString::number(*r.code);
        want[code] = {code, QString::fromStdString(r.name), QString::fromStdString(r.guige), QString::fromStdString(r.unit),
                      QString::number(*r.price, 'g', 15)};
      }
      want[first][4] = QStringLiteral("4456");
      if (tab) {
        want[QStringLiteral("9001")] = want[second];
        want[QStringLiteral("9001")][0] = QStringLiteral("9001");
        want.erase(second);
      } else {
        want[second][4] = QStringLiteral("5601");
      }
      EXPECT_EQ(byCode(fileAsGrid(file)), want);
      EXPECT_EQ(byCode(shownRows()), want);
    }
}

}  // namespace
}  // namespace lh::ratebook::testing
