#pragma once
// The sort marker of a grid's column titles: which column the rows are
// sorted by and how. Its title shows bold navy for ascending, bold maroon
// for descending; the others the window-text colour and regular style.

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QVariant>

#include "ratebook/core/record_set.h"

namespace lh::ratebook::ui {

class SortMarker {
public:
  // SortOrder::none takes the marker off.
  void set(int column, SortOrder order) {
    column_ = order == SortOrder::none ? -1 : column;
    order_ = order;
  }
  void clear() { set(-1, SortOrder::none); }
  int column() const { return column_; }  // -1 for none
  SortOrder order() const { return order_; }

  // The title's font or colour of column `section` for `role`; nothing for
  // other roles.
  QVariant titleStyle(int section, int role) const {
    const bool marked = section == column_ && order_ != SortOrder::none;
    if (role == Qt::FontRole) {
      QFont f;
      f.setBold(marked);
      return f;
    }
    if (role == Qt::ForegroundRole && marked)
      return QBrush(order_ == SortOrder::ascending ? QColor(0x00, 0x00, 0x80) : QColor(0x80, 0x00, 0x00));
    return {};
  }

private:
  int column_ = -1;
  SortOrder order_ = SortOrder::none;
};

}  // namespace lh::ratebook::ui
