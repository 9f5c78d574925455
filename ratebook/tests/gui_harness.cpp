/*
 * Drives the real main window from test code and checks that every question it asks was foreseen.
 * SetUp prepares a program folder on disk and starts a window that holds seam_, which replaces
 * message boxes and file dialogs. A test queues its answers first and then acts, because the
 * window asks while the click or key is still being handled. The helpers send Qt events and then
 * run the pending ones, so results can be checked on return. TearDown fails the test when answers
 * or unread messages remain.
 */
#include "ratebook/tests/gui_harness.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "ratebook/ui/app.h"
#include "ratebook/ui/price_grid.h"
#include "ratebook/ui/price_table_model.h"

namespace lh::ratebook::testing {

QApplication& application() {
  // QApplication keeps references to argc and argv, so both must live as long as it does; locals
  // would dangle.
  static int argc = 1;
  static char name[] = "ratebook-tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // The platform plugin is chosen in the QApplication constructor, so the variable must be set
    // before it; a value already present wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ratebook"));
    ui::installChineseTranslations(*a);
    return a;
  }();
  return *app;
}

// ---- the scripted seam -----------------------------------------------------------

std::vector<QString> ScriptedSeam::takeTexts() {
  // Keeps the texts alone; a test that checks icon, title or buttons must read shown before
  // calling this.
  std::vector<QString> out;
  for (const ShownMessage& m : shown) out.push_back(m.text);
  shown.clear();
  return out;
}

QMessageBox::StandardButton ScriptedSeam::showMessage(QWidget*, const ui::Message& m) {
  shown.push_back({m.icon, m.title, m.text, m.buttons});
  // A failure is recorded but a button must still be returned so that the window's code can go on;
  // No is preferred where it is offered.
  if (answers_.empty()) {
    ADD_FAILURE() << "unexpected message: " << m.text.toStdString();
    return m.buttons.testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok;
  }
  const QMessageBox::StandardButton b = answers_.front();
  answers_.pop_front();
  EXPECT_TRUE(m.buttons.testFlag(b)) << "the message offers no such button: " << m.text.toStdString();
  return b;
}

// Open and save dialogs draw on one queue, so paths must be queued in the order the dialogs
// appear.
QString ScriptedSeam::nextFile() {
  if (files_.empty()) {
    ADD_FAILURE() << "unexpected file dialog";
    return {};
  }
  QString f = files_.front();
  files_.pop_front();
  return f;
}

QString ScriptedSeam::openFileName(QWidget*, const QString& folder) {
  dialogs.push_back({QString(), folder, QString()});
  return nextFile();
}

QString ScriptedSeam::saveFileName(QWidget*, const QString& title, const QString& folder, const QString& fileName) {
  dialogs.push_back({title, folder, fileName});
  return nextFile();
}

// ---- the fixture ---------------------------------------------------------------------

void GuiTest::SetUp() {
  // Qt widgets cannot be constructed before the application exists.
  application();
  // The window keeps its size and column widths per user: each test starts
  // without any, in a configuration folder of its own.
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((tmp_.path() / "config").string()));
  program_ = tmp_.path() / "program";
  std::filesystem::create_directories(program_ / "信息价");
  // A system library, so the start has nothing to report.
  jet::Database::create((program_ / "信息价" / "系统库.mdb").string())
      .execute("Create Table 基价表 ([Code] Integer, [Name] Varchar(50), [Unit] Varchar(20), [iValue] Money, "
               "[isKey] Bit, [isNew] Bit, [iType] Integer)");
  // Comes last because the window looks for the system library while it starts.
  startWindow();
}

void GuiTest::startWindow() {
  // Without this the new window would be constructed while the old one still exists, as the
  // assignment destroys the old one afterwards.
  window_.reset();
  window_ = std::make_unique<ui::TfrmEdtXXJ>(QString::fromStdString(program_.string()), seam_);
  window_->start();
  window_->show();
  window_->activateWindow();
  QApplication::processEvents();
}

void GuiTest::TearDown() {
  if (window_) {
    // A pending edit would ask; tests that close deliberately do so themselves.
    if (window_->records().editing()) window_->records().data().cancel();
    window_->hide();
    window_.reset();
  }
  // Checked after the window is gone, so that messages raised while it goes are counted too.
  EXPECT_TRUE(seam_.allAnswered()) << "answers left over: a message or dialog the test expected did not appear";
  EXPECT_TRUE(seam_.shown.empty()) << "messages not looked at: " << seam_.shown.size() << ", first: "
                                   << (seam_.shown.empty() ? "" : seam_.shown.front().text.toStdString());
}

std::filesystem::path GuiTest::library() const { return program_ / "信息价" / "信息价文件库"; }
QString GuiTest::inLibrary(const std::string& name) const { return QString::fromStdString((library() / name).string()); }

void GuiTest::clickButton(const char* objectName) {
  QToolButton* b = window_->toolButton(QString::fromLatin1(objectName));
  // ASSERT leaves this helper but not the calling test, which runs on with the failure recorded.
  ASSERT_NE(b, nullptr) << objectName;
  QTest::mouseClick(b, Qt::LeftButton);
  QApplication::processEvents();
}

// The click on the button does not return until the menu closes, so the choice is made by a timer
// set beforehand, which fires inside the menu's loop. If no menu opens, the later processEvents
// runs the timer while the captured locals still exist.
QPoint GuiTest::chooseFromButton(const char* objectName, const QString& entry) {
  QToolButton* b = window_->toolButton(QString::fromLatin1(objectName));
  EXPECT_NE(b, nullptr) << objectName;
  if (!b) return {};
  // Stays at this value when no menu appears, so it cannot pass for the expected (0, 0).
  QPoint offset(-1000, -1000);
  bool chosen = false;
  // The menu runs its own loop: pick the entry from inside it.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    offset = menu->pos() - b->mapToGlobal(QPoint(0, b->height()));
    for (QAction* a : menu->actions())
      if (a->text() == entry) {
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        chosen = true;
        return;
      }
    // Without an entry to click the menu has to be closed here, or its loop would keep the test
    // waiting.
    menu->close();
  });
  QTest::mouseClick(b, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(chosen) << "no entry " << entry.toStdString() << " under " << objectName;
  return offset;
}

void GuiTest::openThroughMenu(const QString& file) {
  // Queued before the click, since the dialog is asked for while the menu entry runs.
  seam_.chooseFile(file);
  chooseFromButton("btnOpen", QStringLiteral("本地文件(&F)..."));
}

void GuiTest::clickCell(int row, int col, Qt::KeyboardModifiers modifiers) {
  ui::PriceGrid* grid = window_->grid();
  const QModelIndex i = window_->model().index(row, col);
  // visualRect is relative to the viewport, so the cell must be scrolled into view before its
  // centre is taken.
  grid->scrollTo(i);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, grid->visualRect(i).center());
  QApplication::processEvents();
}

void GuiTest::markRows(const std::vector<int>& rows) {
  ui::PriceGrid* grid = window_->grid();
  QHeaderView* h = grid->verticalHeader();
  bool first = true;
  for (int r : rows) {
    grid->scrollTo(window_->model().index(r, 0));
    const QPoint at(h->width() / 2, h->sectionViewportPosition(r) + h->sectionSize(r) / 2);
    // The first click goes without Ctrl so that it starts a new selection instead of adding to an
    // old one.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, first ? Qt::NoModifier : Qt::ControlModifier, at);
    first = false;
  }
  QApplication::processEvents();
}

// The record stays under edit afterwards; only the cell's editor is finished. A value that gets
// refused raises its message in here, so its answer must be queued before the call.
void GuiTest::typeInto(int row, int col, const QString& text) {
  ui::PriceGrid* grid = window_->grid();
  clickCell(row, col);
  QTest::keyClick(grid, Qt::Key_F2);
  QApplication::processEvents();
  QWidget* editor = openEditor();
  ASSERT_NE(editor, nullptr) << "no editor opened at " << row << "," << col;
  QLineEdit* line = qobject_cast<QLineEdit*>(editor);
  if (auto* box = qobject_cast<QComboBox*>(editor)) line = box->lineEdit();
  // Clears the old content, so the text replaces the cell's value and is not added to it.
  line->selectAll();
  QTest::keyClick(line, Qt::Key_Delete);
  QInputMethodEvent commit;
  commit.setCommitString(text);
  QApplication::sendEvent(line, &commit);
  // Goes to the editor widget itself, not to a combo box's inner line, because the item delegate
  // watches the editor for Return.
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
}

QWidget* GuiTest::openEditor() const {
  ui::PriceGrid* grid = window_->grid();
  // The visibility test skips an editor that was just closed, which Qt hides first and deletes
  // later.
  for (QWidget* w : grid->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->isVisible() && (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w))) return w;
  return nullptr;
}

// The offscreen platform moves no keyboard focus between widgets of one
// window reliably: keys go to the open cell editor, else to the grid.
QWidget* GuiTest::keyTarget() const {
  QWidget* editor = openEditor();
  if (auto* box = qobject_cast<QComboBox*>(editor)) return box->lineEdit();
  return editor ? editor : window_->grid();
}

void GuiTest::typeKeys(const QString& text) {
  // The target is looked up for each character, as the first may open an editor that must receive
  // the rest. Characters outside Latin-1 become 0 here; typeInto handles those.
  for (const QChar c : text) {
    QTest::keyClick(keyTarget(), c.toLatin1());
    QApplication::processEvents();
  }
}

void GuiTest::press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QTest::keyClick(keyTarget(), key, modifiers);
  QApplication::processEvents();
}

QString GuiTest::cell(int row, int col) const { return window_->model().index(row, col).data().toString(); }

int GuiTest::column(std::string_view field) const { return window_->model().columnOf(field); }

// Rows come in the model's current order and include values not yet saved, unlike fileAsGrid.
std::vector<std::vector<QString>> GuiTest::shownRows() const {
  std::vector<std::vector<QString>> out;
  const auto& m = window_->model();
  for (int r = 0; r < m.rowCount(); ++r) {
    std::vector<QString> row;
    for (int c = 0; c < m.columnCount(); ++c) row.push_back(cell(r, c));
    out.push_back(row);
  }
  return out;
}

// Skips field 0, the FID, and takes fields 1 to 5. A null becomes an empty text, and the price is
// reformatted, so 300.5000 would read 300.5.
std::vector<std::vector<QString>> fileAsGrid(const std::filesystem::path& file) {
  std::vector<std::vector<QString>> out;
  for (const auto& r : exported_rows(file)) {
    auto t = [&](std::size_t i) { return r[i] ? QString::fromStdString(*r[i]) : QString(); };
    out.push_back({t(1), t(2), t(3), t(4), r[5] ? QString::number(QString::fromStdString(*r[5]).toDouble(), 'g', 15) : QString()});
  }
  return out;
}

// With no message it returns an empty one, so the caller's checks fail without reading past the
// end; with several it returns the first.
ShownMessage GuiTest::only() {
  EXPECT_EQ(seam_.shown.size(), 1u);
  ShownMessage m = seam_.shown.empty() ? ShownMessage{} : seam_.shown.front();
  seam_.shown.clear();
  return m;
}

}  // namespace lh::ratebook::testing

#if defined(__SANITIZE_ADDRESS__)
// For every program that drives the window: fontconfig keeps the pattern
// caches that Qt's font database fills for the life of the process, and on
// a real X server Qt's accessibility bridge leaves libdbus's connection
// data; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
#endif
