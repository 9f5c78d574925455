#pragma once
// The grid's cells on the clipboard as spreadsheets exchange them:
// tab-separated text (text/plain) and an HTML table (text/html) for office
// programs.

#include "ratebook/core/cell_block.h"

class QTableView;

namespace lh::ratebook::ui {

// The shown texts of the selected cells: every cell of the rows and columns
// that hold a selected cell, in the grid's order; the current cell when
// nothing is selected.
CellBlock selectedCells(const QTableView& grid);
// Puts the block on the clipboard in both forms.
void copyToClipboard(const CellBlock& block);
// The clipboard's text as a block; empty when it holds no text.
CellBlock clipboardBlock();

}  // namespace lh::ratebook::ui
