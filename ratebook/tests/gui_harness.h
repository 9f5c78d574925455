#pragma once
// Drives the real main window on Qt's offscreen platform: a scripted
// message seam that answers message boxes and file dialogs in order (a
// message nobody expected fails the test), and helpers that click, type
// and choose menu entries as a person would.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QModelIndex>
#include <QString>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "ratebook/tests/price_files.h"
#include "ratebook/ui/main_window.h"
#include "ratebook/ui/message_seam.h"

class QApplication;
class QMenu;

// Failures show texts and cells readably.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QModelIndex& i, std::ostream* os) { *os << "(" << i.row() << "," << i.column() << ")"; }

namespace lh::ratebook::testing {

// The one application of a test program; the offscreen platform unless the
// environment names another. Qt's Chinese translations are installed.
QApplication& application();

struct ShownMessage {
  QMessageBox::Icon icon;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
};

struct FileDialogCall {
  QString title;   // empty for the open dialog
  QString folder;
  QString fileName;  // suggested name
};

class ScriptedSeam : public ui::MessageSeam {
public:
  // The answer to the next message box.
  void answer(QMessageBox::StandardButton button) { answers_.push_back(button); }
  // The path the next file dialog returns ("" cancels it).
  void chooseFile(const QString& path) { files_.push_back(path); }

  std::vector<ShownMessage> shown;
  std::vector<FileDialogCall> dialogs;
  std::vector<QString> openedFolders;
  // The texts of the messages shown so far; clears the record.
  std::vector<QString> takeTexts();
  bool allAnswered() const { return answers_.empty() && files_.empty(); }

  QMessageBox::StandardButton showMessage(QWidget* parent, const ui::Message& message) override;
  QString openFileName(QWidget* parent, const QString& folder) override;
  QString saveFileName(QWidget* parent, const QString& title, const QString& folder, const QString& fileName) override;
  void openFolder(const QString& folder) override { openedFolders.push_back(folder); }

private:
  QString nextFile();
  std::deque<QMessageBox::StandardButton> answers_;
  std::deque<QString> files_;
};

// mdb-export's rows of a normal-layout "信息表" in the grid's columns and
// texts (prices as the grid shows them).
std::vector<std::vector<QString>> fileAsGrid(const std::filesystem::path& file);

class GuiTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A new window over the program folder (the previous one is closed).
  void startWindow();
  ui::TfrmEdtXXJ& window() { return *window_; }
  std::filesystem::path library() const;
  QString inLibrary(const std::string& name) const;

  // Opens `file` through "打开" > "本地文件(&F)...".
  void openThroughMenu(const QString& file);
  // Clicks a toolbar button that runs one command.
  void clickButton(const char* objectName);
  // Clicks a drop-down toolbar button and the entry `entry` of its menu;
  // returns where the menu appeared relative to the button's bottom-left
  // corner.
  QPoint chooseFromButton(const char* objectName, const QString& entry);
  // Clicks a cell; with `modifiers` Ctrl or Shift it extends the selection.
  void clickCell(int row, int column, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // Marks whole records by clicking the row indicators (Ctrl held after the first).
  void markRows(const std::vector<int>& rows);
  // Opens the cell's editor (F2), enters `text` as an input method commits
  // it (Chinese included) and presses Return.
  void typeInto(int row, int column, const QString& text);
  // Keys as a person presses them, each to the cell editor a first key
  // opened, else to the grid.
  void typeKeys(const QString& text);
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // The grid's open cell editor; nullptr when none is open.
  QWidget* openEditor() const;
  QWidget* keyTarget() const;
  QString cell(int row, int column) const;
  int column(std::string_view field) const;
  // The grid's rows as it shows them (all columns).
  std::vector<std::vector<QString>> shownRows() const;
  // The one message shown since the last look (a failure when there were
  // more or none); clears the record.
  ShownMessage only();

  TempFolder tmp_;
  std::filesystem::path program_;
  ScriptedSeam seam_;
  std::unique_ptr<ui::TfrmEdtXXJ> window_;
};

}  // namespace lh::ratebook::testing
