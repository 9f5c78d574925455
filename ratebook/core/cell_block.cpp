/*
 * Turns clipboard text into rows of cells and back, and renders such rows as HTML. The parser
 * makes one pass over the UTF-16 text with one pending cell and one pending row, which a tab, a
 * line break or the end of the text completes. The writer quotes whatever the parser could
 * otherwise split or unquote, so cell text survives the round trip.
 */
#include "ratebook/core/cell_block.h"

namespace lh::ratebook {

CellBlock parse_tab_separated(std::u16string_view text) {
  CellBlock block;
  if (text.empty()) return block;
  CellRow row;
  std::u16string cell;
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool row_open = false;  // something of the current row was read
  auto end_row = [&] {
    row_open = false;
    row.push_back(std::move(cell));
    // A moved-from string has an unspecified value, so it is cleared before it collects the next
    // cell.
    cell.clear();
    block.push_back(std::move(row));
    row.clear();
  };
  while (i < n) {
    row_open = true;
    // A quote opens a quoted cell only while the cell is empty; in ab"c it is an ordinary
    // character.
    if (text[i] == u'"' && cell.empty()) {
      // A quoted cell; what follows its closing quote up to the separator
      // is kept as it stands, as spreadsheets do with a stray quote.
      ++i;
      while (i < n) {
        if (text[i] == u'"') {
          // A doubled quote yields one, so "a""b" becomes a"b. Without a closing quote the cell
          // runs to the end of the text.
          if (i + 1 < n && text[i + 1] == u'"') {
            cell += u'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        cell += text[i++];
      }
      continue;
    }
    const char16_t c = text[i];
    if (c == u'\t') {
      row.push_back(std::move(cell));
      cell.clear();
      ++i;
    } else if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') {
      end_row();
      i += 2;
    } else if (c == u'\n') {
      end_row();
      ++i;
    } else {
      cell += c;
      ++i;
    }
  }
  // The last row without a closing line break.
  if (row_open) end_row();
  return block;
}

std::u16string to_tab_separated(const CellBlock& block) {
  std::u16string out;
  for (const CellRow& row : block) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) out += u'\t';
      const std::u16string& cell = row[c];
      const bool quoted = cell.find_first_of(u"\t\r\n") != std::u16string::npos || (!cell.empty() && cell[0] == u'"');
      if (!quoted) {
        out += cell;
        continue;
      }
      out += u'"';
      for (char16_t ch : cell) {
        if (ch == u'"') out += u'"';
        out += ch;
      }
      out += u'"';
    }
    // A row without cells becomes a bare LF, which parse_tab_separated reads back as a row with
    // one empty cell.
    out += u'\n';
  }
  return out;
}

std::u16string to_html_table(const CellBlock& block) {
  std::u16string out = u"<html><head><meta charset=\"utf-8\"></head><body><table>";
  for (const CellRow& row : block) {
    out += u"<tr>";
    for (const std::u16string& cell : row) {
      out += u"<td>";
      for (std::size_t i = 0; i < cell.size(); ++i) {
        switch (cell[i]) {
          case u'&': out += u"&amp;"; break;
          case u'<': out += u"&lt;"; break;
          case u'>': out += u"&gt;"; break;
          case u'"': out += u"&quot;"; break;
          case u'\r':
            // Skips the LF of a CRLF pair, so the pair gives one <br>, as a lone CR does.
            if (i + 1 < cell.size() && cell[i + 1] == u'\n') ++i;
            out += u"<br>";
            break;
          case u'\n': out += u"<br>"; break;
          default: out += cell[i];
        }
      }
      out += u"</td>";
    }
    out += u"</tr>";
  }
  out += u"</table></body></html>";
  return out;
}

}  // namespace lh::ratebook
