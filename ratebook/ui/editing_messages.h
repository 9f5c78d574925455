#pragma once
// The texts of the grid's editing keys: paste and undo refusals.

#include <QString>

namespace lh::ratebook::ui::text {

inline const QString pasteRefused = QStringLiteral("无法粘贴：粘贴内容第 %1 行“%2”列：%3\n整个粘贴没有写入文件。");
inline const QString pastePastLastColumn = QStringLiteral("粘贴内容超出了表格的最后一列。");
inline const QString pasteTooLong = QStringLiteral("“%1”超过了 %2 个字符。");
inline const QString changeRefused = QStringLiteral("无法撤销或重做这一修改：%1");
inline const QString recordGone = QStringLiteral("相关的记录已被修改或删除。");
inline const QString undoPaste = QStringLiteral("粘贴");
inline const QString undoDelete = QStringLiteral("删除记录");

}  // namespace lh::ratebook::ui::text
