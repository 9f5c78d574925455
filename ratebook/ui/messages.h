/*
 * Keeps the wording in one place as inline constants, so every source file that includes it shares
 * the same QString objects. Texts with %1, %2 or %3 are patterns: the caller fills them with
 * QString::arg, which replaces the lowest-numbered marker left. A changed text must therefore keep
 * its markers and their meaning, though they may stand in any order.
 */
#pragma once
// The texts the window shows: captions, status lines, message boxes.

#include <QString>

namespace lh::ratebook::ui::text {

inline const QString caption = QStringLiteral("管理信息价文件");
inline const QString statusNoFile = QStringLiteral("提示: 请打开一个信息价文件。");
inline const QString statusEditing = QStringLiteral("提示: 正在编辑一个信息价文件。");
inline const QString statusReadOnly = QStringLiteral("提示: 正在查看一个信息价文件（只读: %1）。");
inline const QString statusSaved = QStringLiteral("提示: 已保存，文件中的记录与表格一致。");
// importTarvo fills in the file name first, then the buffer's row count: "a.bgq" with 120 rows
// reads “a.bgq”中的 120 条记录.
inline const QString statusImported = QStringLiteral("提示: 显示导入的“%1”中的 %2 条记录，尚未保存为信息价文件。");
// %1 is the records shown, %2 those Delete would take.
inline const QString statusCounts = QStringLiteral("共 %1 条记录，选中 %2 条");
inline const QString statusUnsaved = QStringLiteral("提示: 有 %1 条修改尚未写入文件，保存记录时将再次写入。");

inline const QString noConnection = QStringLiteral("没有可用的文件连接，请打开一个新文件。");
inline const QString askClose = QStringLiteral("是否要关闭文件连接？");
inline const QString cannotOverwrite = QStringLiteral("无法覆盖已存在的数据库文件！");
inline const QString cannotSaveAs = QStringLiteral("无法另存数据库文件，请检查已打开的数据文件。");
inline const QString askDelete = QStringLiteral("您正准备删除 %1 条记录。确实要删除这些记录吗？");
inline const QString codeEmpty = QStringLiteral("代号不能为空，请输入有效代号。");
inline const QString nameEmpty = QStringLiteral("名称不能为空，请输入有效名称。");
inline const QString duplicateKey = QStringLiteral("代号字段的数据不能重复！");
inline const QString askReplace = QStringLiteral("文件“%1”已存在。要替换它吗？");
inline const QString askSaveOnClose = QStringLiteral("文件“%1”已被修改，是否保存其修改的内容？");

inline const QString cannotOpen = QStringLiteral("无法打开信息价文件“%1”：%2");
inline const QString cannotCreate = QStringLiteral("无法新建信息价文件“%1”：\n%2");
// %1 is the file and %2 the reason, set on a line of its own by the \n.
inline const QString writeFailed =
    QStringLiteral("修改未能写入文件“%1”：\n%2\n\n修改仍保留在表格中（未保存），下次保存或删除记录时将再次写入。");
inline const QString unsavedOnClose =
    QStringLiteral("文件“%1”中还有 %2 条修改未能写入，关闭后这些修改将丢失。是否仍要关闭？");
inline const QString readOnlyRefused = QStringLiteral("文件“%1”以只读方式打开（%2），不能修改。");
inline const QString notInteger = QStringLiteral("“%1”不是有效的整数。");
inline const QString notNumber = QStringLiteral("“%1”不是有效的数值。");
inline const QString systemLibraryMissing = QStringLiteral("无法打开系统库“%1”：%2");

// Qt splits the filters at ";;" and takes the patterns from the parentheses; the first one is
// preselected.
inline const QString fileFilter = QStringLiteral("信息价文件 (*.mdb);;所有文件 (*.*)");
// Written without a dot, which Qt adds: a typed "prices" becomes "prices.mdb", while a name that
// has an extension keeps it.
inline const QString defaultSuffix = QStringLiteral("mdb");

// The grid's editing keys: paste and undo refusals, names of changes.
inline const QString pasteRefused = QStringLiteral("无法粘贴：粘贴内容第 %1 行“%2”列：%3\n整个粘贴没有写入文件。");
inline const QString pastePastLastColumn = QStringLiteral("粘贴内容超出了表格的最后一列。");
// %1 is the text that was too long, %2 the number of characters allowed.
inline const QString pasteTooLong = QStringLiteral("“%1”超过了 %2 个字符。");
inline const QString changeRefused = QStringLiteral("无法撤销或重做这一修改：%1");
inline const QString recordGone = QStringLiteral("相关的记录已被修改或删除。");
inline const QString undoPaste = QStringLiteral("粘贴");
inline const QString undoDelete = QStringLiteral("删除记录");

}  // namespace lh::ratebook::ui::text
