#pragma once
// A block of cells as spreadsheets exchange it through the clipboard:
// tab-separated rows of text, and an HTML table for office programs.

#include <string>
#include <string_view>
#include <vector>

namespace lh::ratebook {

using CellRow = std::vector<std::u16string>;
using CellBlock = std::vector<CellRow>;

// Rows end with LF or CRLF; a line break at the very end closes the last
// row instead of starting an empty one. A cell that begins with a double
// quote is quoted: it runs to the closing quote, "" stands for one quote,
// and tabs and line breaks inside it belong to the cell.
CellBlock parse_tab_separated(std::u16string_view text);

// The same form back: cells with a tab, a line break or a leading quote are
// quoted, every row ends with LF.
std::u16string to_tab_separated(const CellBlock& block);

// A whole HTML document holding the block as one table, the text escaped
// and line breaks inside cells as <br>.
std::u16string to_html_table(const CellBlock& block);

}  // namespace lh::ratebook
