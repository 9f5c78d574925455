#pragma once
// How a column title shows its sort marker: bold navy for ascending, bold
// maroon for descending, the window-text colour and regular style without.

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QVariant>

#include "ratebook/core/record_set.h"

namespace lh::ratebook::ui {

// The title's font or colour for `role`; nothing for other roles.
inline QVariant sortMarkerStyle(int role, bool marked, SortOrder order) {
  if (role == Qt::FontRole) {
    QFont f;
    f.setBold(marked && order != SortOrder::none);
    return f;
  }
  if (role == Qt::ForegroundRole && marked && order != SortOrder::none)
    return QBrush(order == SortOrder::ascending ? QColor(0x00, 0x00, 0x80) : QColor(0x80, 0x00, 0x00));
  return {};
}

}  // namespace lh::ratebook::ui
