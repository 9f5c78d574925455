/*
 * Turns the grid's selection into a block of texts and carries blocks to and from the clipboard,
 * writing plain text and HTML but reading back only the text.
 */
#include "ratebook/ui/grid_clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTableView>
#include <set>

namespace lh::ratebook::ui {

CellBlock selectedCells(const QTableView& grid) {
  const QAbstractItemModel* model = grid.model();
  // Sets keep the grid's order and drop repeats from overlapping ranges. Selecting (0,0) and (2,3)
  // gives a 2 by 2 block that also holds (0,3) and (2,0).
  std::set<int> rows, columns;
  if (grid.selectionModel())
    for (const QItemSelectionRange& r : grid.selectionModel()->selection()) {
      for (int row = r.top(); row <= r.bottom(); ++row) rows.insert(row);
      for (int column = r.left(); column <= r.right(); ++column) columns.insert(column);
    }
  if (rows.empty() && grid.currentIndex().isValid()) {
    rows.insert(grid.currentIndex().row());
    columns.insert(grid.currentIndex().column());
  }
  CellBlock block;
  for (int row : rows) {
    CellRow cells;
    for (int column : columns) cells.push_back(model->index(row, column).data().toString().toStdU16String());
    block.push_back(std::move(cells));
  }
  return block;
}

void copyToClipboard(const CellBlock& block) {
  auto* mime = new QMimeData;
  mime->setText(QString::fromStdU16String(to_tab_separated(block)));
  mime->setHtml(QString::fromStdU16String(to_html_table(block)));
  // The clipboard takes ownership of the mime data, so it must not be deleted here.
  QApplication::clipboard()->setMimeData(mime);
}

CellBlock clipboardBlock() {
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  if (!mime || !mime->hasText()) return {};
  return parse_tab_separated(mime->text().toStdU16String());
}

}  // namespace lh::ratebook::ui
