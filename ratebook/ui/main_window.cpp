#include "ratebook/ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <numeric>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "ratebook/core/engine_reasons.h"
#include "ratebook/ui/find_dialog.h"
#include "ratebook/ui/grid_editing.h"
#include "ratebook/ui/import_buffer_model.h"
#include "ratebook/ui/messages.h"
#include "ratebook/ui/price_grid.h"
#include "ratebook/ui/price_table_model.h"
#include "ratebook/ui/unit_delegate.h"
#include "ratebook/ui/window_state.h"

namespace lh::ratebook::ui {

namespace {

// The busy cursor for the length of a command.
struct BusyCursor {
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  // Qt keeps override cursors on a stack, so each set needs exactly one restore; a copy would
  // restore twice.
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

QString fileNameOf(const QString& path) { return QFileInfo(path).fileName(); }
std::filesystem::path toPath(const QString& path) { return std::filesystem::path(path.toStdString()); }
QString fromPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

TfrmEdtXXJ::TfrmEdtXXJ(const QString& programFolder, MessageSeam& seam, QWidget* parent)
    : QMainWindow(parent), folders_(program_folders(toPath(programFolder))), seam_(seam) {
  setObjectName(QStringLiteral("frmEdtXXJ"));
  setWindowTitle(text::caption);
  status_ = new QLabel(text::statusNoFile, this);
  status_->setObjectName(QStringLiteral("StatusBar1"));
  statusBar()->addWidget(status_, 1);
  counts_ = new QLabel(this);
  counts_->setObjectName(QStringLiteral("RecordCounts"));
  statusBar()->addPermanentWidget(counts_);
  buildActions();
  buildToolBar();
  buildGrid();
}

TfrmEdtXXJ::~TfrmEdtXXJ() {
  // The model reads the record set: let go of it before the file closes.
  DBGridEh1->setModel(nullptr);
  // The records were filled from the file, so they are closed while file_ still exists.
  records_.close();
  file_.reset();
}

void TfrmEdtXXJ::placeOnWorkArea() {
  QScreen* s = screen() ? screen() : QApplication::primaryScreen();
  if (!s) return;
  const QRect area = s->availableGeometry();
  // The frame, once the window has one, counts into the work area's size.
  const QSize frame = frameGeometry().size() - geometry().size();
  move(area.topLeft());
  // The size the person left it at, when kept.
  resize(windowState_->sizeWithin(area.size() - frame));
}

void TfrmEdtXXJ::showEvent(QShowEvent* event) {
  // Placed when first shown: only then does the window know its frame.
  if (!placed_) {
    // Set before placing, so that a second show leaves the window where the user has put it.
    placed_ = true;
    placeOnWorkArea();
  }
  QMainWindow::showEvent(event);
}

void TfrmEdtXXJ::moveEvent(QMoveEvent* event) {
  // A window manager frames the window after it was shown: place it again
  // once, now that the frame counts.
  if (placed_ && !framed_ && frameGeometry().size() != geometry().size()) {
    // Set before placing again: the move() in there can bring another move event, which must not
    // start this over.
    framed_ = true;
    placeOnWorkArea();
  }
  QMainWindow::moveEvent(event);
}

// Neither failure stops the program: a library folder that cannot be made is reported and the
// system library is still tried, and a missing system library is reported as well.
void TfrmEdtXXJ::start() {
  try {
    create_library_folder(folders_);
  } catch (const std::exception& e) {
    reportError(QString::fromUtf8(e.what()));
  }
  systemLibrary_.open(folders_.system_library);
  if (!systemLibrary_.is_open())
    reportError(text::systemLibraryMissing.arg(fromPath(folders_.system_library), QString::fromUtf8(systemLibrary_.error())));
}

// ---- building --------------------------------------------------------------

QAction* TfrmEdtXXJ::action(const QString& text, void (TfrmEdtXXJ::*slot)()) {
  auto* a = new QAction(text, this);
  // Tool buttons show the text as it stands, mnemonic and ellipsis included.
  a->setIconText(text);
  connect(a, &QAction::triggered, this, slot);
  return a;
}

void TfrmEdtXXJ::buildActions() {
  actOpenFile_ = action(QStringLiteral("本地文件(&F)..."), &TfrmEdtXXJ::openFile);
  actShowLibrary_ = action(QStringLiteral("本地文件库(&K)..."), &TfrmEdtXXJ::showLibrary);
  actClose_ = action(QStringLiteral("关闭(&C)"), &TfrmEdtXXJ::closeFile);
  actNew_ = action(QStringLiteral("新建(&N)..."), &TfrmEdtXXJ::newFile);
  actSaveAs_ = action(QStringLiteral("另存(&A)..."), &TfrmEdtXXJ::saveAs);
  actAddBlank_ = action(QStringLiteral("添加空记录(&E)"), &TfrmEdtXXJ::addBlankRecord);
  actAddMinistry_ = new QAction(QStringLiteral("添加部颁材料(&S)..."), this);
  actDelete_ = action(QStringLiteral("删除(&D)"), &TfrmEdtXXJ::deleteRecords);
  actSave_ = action(QStringLiteral("保存(&S)"), &TfrmEdtXXJ::save);
  actSortAsc_ = action(QStringLiteral("按从小到大(&A)"), &TfrmEdtXXJ::sortAscending);
  actSortDesc_ = action(QStringLiteral("按从大到小(&C)"), &TfrmEdtXXJ::sortDescending);
  actSortCancel_ = action(QStringLiteral("取消排序(&D)"), &TfrmEdtXXJ::cancelSort);
  actFind_ = action(QStringLiteral("查找(&F)..."), &TfrmEdtXXJ::find);
  actImportTarvo_ = new QAction(QStringLiteral("Tarvo建筑信息价"), this);
  // The ministry materials and the import come with their own dialogs.
  actAddMinistry_->setObjectName(QStringLiteral("actAddMinistry"));
  actImportTarvo_->setObjectName(QStringLiteral("actImportTarvo"));
  connect(actAddMinistry_, &QAction::triggered, this, &TfrmEdtXXJ::addMinistryMaterials);
  connect(actImportTarvo_, &QAction::triggered, this, &TfrmEdtXXJ::importTarvo);
  // The desktop's own keys for the file commands, as every editor has them.
  actOpenFile_->setShortcut(QKeySequence::Open);
  actNew_->setShortcut(QKeySequence::New);
  actSave_->setShortcut(QKeySequence::Save);
  actFind_->setShortcut(QKeySequence::Find);
  // Held by the window itself, so that the keys work while a narrow window
  // has their toolbar buttons in the overflow menu.
  addActions({actOpenFile_, actNew_, actSave_, actFind_});
}

QToolButton* TfrmEdtXXJ::toolButton(const QString& objectName) const { return findChild<QToolButton*>(objectName); }

void TfrmEdtXXJ::buildToolBar() {
  QToolBar* bar = addToolBar(QStringLiteral("ToolBar1"));
  bar->setObjectName(QStringLiteral("ToolBar1"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // With `single` the button takes over that action, its text and enabled state included;
  // otherwise it gets `text` and a menu of `entries`.
  auto add = [&](const QString& name, const QString& text, QStyle::StandardPixmap icon, QAction* single,
                 std::initializer_list<QAction*> entries) {
    auto* b = new QToolButton(bar);
    b->setObjectName(name);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    if (single) {
      b->setDefaultAction(single);
    } else {
      // A drop-down button opens its menu at its own left edge, right
      // under its bottom edge.
      auto* m = new QMenu(b);
      for (QAction* a : entries) m->addAction(a);
      b->setMenu(m);
      b->setPopupMode(QToolButton::InstantPopup);
      b->setText(text);
    }
    // Comes after setDefaultAction(), which gives the button the action's own icon and would
    // replace one set earlier.
    b->setIcon(style()->standardIcon(icon));
    bar->addWidget(b);
  };
  add("btnOpen", QStringLiteral("打开(&O)"), QStyle::SP_DialogOpenButton, nullptr, {actOpenFile_, actShowLibrary_});
  add("btnClose", {}, QStyle::SP_DialogCloseButton, actClose_, {});
  add("btnNew", {}, QStyle::SP_FileIcon, actNew_, {});
  add("btnSaveAs", {}, QStyle::SP_DriveHDIcon, actSaveAs_, {});
  add("btnAdd", QStringLiteral("添加(&P)"), QStyle::SP_FileDialogNewFolder, nullptr, {actAddBlank_, actAddMinistry_});
  add("btnDelete", {}, QStyle::SP_TrashIcon, actDelete_, {});
  add("btnSave", {}, QStyle::SP_DialogSaveButton, actSave_, {});
  add("btnSort", QStringLiteral("排序(&V)"), QStyle::SP_ArrowDown, nullptr, {actSortAsc_, actSortDesc_, actSortCancel_});
  add("btnFind", {}, QStyle::SP_FileDialogContentsView, actFind_, {});
  add("btnImport", QStringLiteral("导入"), QStyle::SP_ArrowRight, nullptr, {actImportTarvo_});
}

void TfrmEdtXXJ::buildGrid() {
  model_ = new PriceTableModel(records_, this);
  unitDelegate_ = new UnitDelegate(this);
  DBGridEh1 = new PriceGrid(this);
  DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
  DBGridEh1->setModel(model_);
  DBGridEh1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectItems);
  DBGridEh1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
  DBGridEh1->verticalHeader()->setDefaultSectionSize(DBGridEh1->fontMetrics().height() + 6);
  DBGridEh1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  DBGridEh1->horizontalHeader()->setSectionsClickable(false);
  setCentralWidget(DBGridEh1);

  model_->setPostHandler([this] { return postEdit(); });
  model_->setRefusalHandler([this](const QString& t) { say(error(t)); });
  connect(DBGridEh1, &PriceGrid::editRefused, this, [this] { refuseWhenReadOnly(); });
  connect(DBGridEh1, &PriceGrid::cancelRequested, this, [this] {
    if (!records_.editing()) return;
    records_.data().cancel();
    afterRecordsChanged(0);
  });
  connect(DBGridEh1, &PriceGrid::appendRequested, this, [this](bool pastLastRow) {
    // Down past a new record not yet posted stays on it; Insert posts it first.
    // Down at the end of a file open for viewing only just stays there.
    if (pastLastRow && (records_.data().state() == packet::ClientDataSet::State::insert || (file_ && !file_->writable())))
      return;
    addBlankRecord();
  });
  connect(DBGridEh1->horizontalHeader(), &QHeaderView::sectionClicked, this, &TfrmEdtXXJ::titleClicked);
  connect(model_, &QAbstractItemModel::layoutChanged, this, [this] { followCurrentCell(); });
  watchRowLeaving();
  // No buffer before the first import: with nothing imported, Save and Save
  // as say that no file is connected rather than write an empty file.
  cdsQtXxj_ = std::make_unique<ImportBuffer>();
  cdsQtXxj_->close();
  bufferModel_ = new ImportBufferModel(this);
  bufferModel_->setPostHandler([this] { return postBufferEdit(); });
  bufferModel_->setRefusalHandler([this](const QString& t) { say(error(t)); });

  contextMenu_ = new QMenu(this);
  contextMenu_->setObjectName(QStringLiteral("PopupMenu1"));
  QMenu* open = contextMenu_->addMenu(QStringLiteral("打开(&O)"));
  open->addAction(actOpenFile_);
  open->addAction(actShowLibrary_);
  contextMenu_->addAction(actClose_);
  contextMenu_->addSeparator();
  contextMenu_->addAction(actNew_);
  contextMenu_->addAction(actSaveAs_);
  contextMenu_->addSeparator();
  QMenu* add = contextMenu_->addMenu(QStringLiteral("添加(&P)"));
  add->addAction(actAddBlank_);
  add->addAction(actAddMinistry_);
  contextMenu_->addAction(actDelete_);
  contextMenu_->addAction(actSave_);
  // The toolbar's key: "&O" already opens "打开".
  QMenu* sort = contextMenu_->addMenu(QStringLiteral("排序(&V)"));
  sort->addAction(actSortAsc_);
  sort->addAction(actSortDesc_);
  sort->addAction(actSortCancel_);
  contextMenu_->addAction(actFind_);
  editing_ = new GridEditing(*this);
  windowState_ = new WindowState(*this, *DBGridEh1, this);
  DBGridEh1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(DBGridEh1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { contextMenu_->popup(DBGridEh1->viewport()->mapToGlobal(at)); });
}

// Leaving a row posts it; a refused post keeps the grid on that row. Made
// again whenever the grid gets back the file's records (a new model has a
// new selection model).
void TfrmEdtXXJ::watchRowLeaving() {
  connect(DBGridEh1->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { followCurrentCell(); });
  connect(DBGridEh1->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { refreshCounts(); });
  connect(DBGridEh1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& now, const QModelIndex& before) {
            const int editing = model_->editingRow();
            if (editing < 0 || !before.isValid() || before.row() != editing || now.row() == editing) return;
            const int column = now.column();
            if (!postEdit())
              QTimer::singleShot(0, this, [this, column] {
                const int row = model_->editingRow();
                if (row >= 0) DBGridEh1->setCurrentIndex(model_->index(row, std::max(column, 0)));
              });
          });
}

// ---- messages and status ---------------------------------------------------

QMessageBox::StandardButton TfrmEdtXXJ::say(const Message& message) { return seam_.showMessage(this, message); }

void TfrmEdtXXJ::reportError(const QString& message) { say(error(message)); }

QString TfrmEdtXXJ::statusText() const { return status_->text(); }
QString TfrmEdtXXJ::countsText() const { return counts_->text(); }

// How many records the grid shows and how many of them Delete would take:
// counted without listing them, as this runs at every change of the
// selection.
void TfrmEdtXXJ::refreshCounts() {
  const DataSetTableModel* shown = bufferShown() ? static_cast<DataSetTableModel*>(bufferModel_) : model_;
  const int rows = shown->rowCount();
  if (rows == 0 && !records_.active() && !bufferShown()) {
    counts_->clear();
    return;
  }
  std::size_t toDelete = 0;
  if (!bufferShown() && records_.active())
    toDelete = selectionKind() == SelectionKind::all ? records_.data().record_count() : recordsToDelete().size();
  counts_->setText(text::statusCounts.arg(rows).arg(toDelete));
}

void TfrmEdtXXJ::refreshStatus() {
  if (!file_) {
    status_->setText(text::statusNoFile);
  } else if (const std::size_t unsaved = records_.unsaved_changes()) {
    status_->setText(text::statusUnsaved.arg(unsaved));
  } else if (!file_->writable()) {
    status_->setText(text::statusReadOnly.arg(QString::fromStdString(file_->read_only_reason())));
  } else {
    status_->setText(text::statusEditing);
  }
  refreshCounts();
}

// The commands that need a file (or the records shown) say so without one.
bool TfrmEdtXXJ::connectedOrSaySo(bool connected) {
  if (!connected) say(information(text::noConnection));
  return connected;
}

// True means the user has been told and the caller must stop. Without a file it returns false, so
// commands check the connection before they call this.
bool TfrmEdtXXJ::refuseWhenReadOnly() {
  if (!file_ || file_->writable()) return false;
  say(information(text::readOnlyRefused.arg(fileNameOf(sXxjFile_), QString::fromStdString(file_->read_only_reason()))));
  return true;
}

void TfrmEdtXXJ::sayWriteFailed(const std::string& why) {
  say(warning(text::writeFailed.arg(fileNameOf(sXxjFile_), QString::fromStdString(why))));
}

int TfrmEdtXXJ::currentColumn() const {
  const QModelIndex i = DBGridEh1->currentIndex();
  return i.isValid() ? i.column() : 0;
}

// Reloads the grid after a change of shape and puts the current cell on the
// record `keepRecno` of the view (0: the data set's cursor).
void TfrmEdtXXJ::afterRecordsChanged(std::size_t keepRecno) {
  const int column = currentColumn();
  model_->reload();
  if (records_.active()) {
    const std::size_t recno = keepRecno ? keepRecno : records_.data().recno();
    const int row = model_->editingRow() >= 0 ? model_->editingRow() : recno ? model_->rowOfRecord(recno) : -1;
    if (row >= 0 && row < model_->rowCount()) {
      DBGridEh1->setCurrentIndex(model_->index(row, std::min(column, model_->columnCount() - 1)));
      DBGridEh1->scrollTo(DBGridEh1->currentIndex());
    }
  }
  refreshStatus();
}

// ---- open, new, save as, close ------------------------------------------------

// The file dialogs leave the question of an existing file to the window,
// so it is asked once, in Chinese, and can be answered in tests.
bool TfrmEdtXXJ::mayReplace(const QString& path) {
  if (!QFileInfo::exists(path)) return true;
  return say(question(text::askReplace.arg(fileNameOf(path)))) == QMessageBox::Yes;
}

bool TfrmEdtXXJ::confirmDropUnsaved() {
  const std::size_t unsaved = records_.unsaved_changes();
  if (unsaved == 0) return true;
  return say(warning(text::unsavedOnClose.arg(fileNameOf(sXxjFile_)).arg(unsaved), QMessageBox::Yes | QMessageBox::No)) ==
         QMessageBox::Yes;
}

void TfrmEdtXXJ::dropFile() {
  DBGridEh1->commitOpenEditor();
  editing_->fileDropped();
  windowState_->stopFollowing();
  records_.close();
  file_.reset();
  model_->reload();
  DBGridEh1->horizontalHeader()->setSectionsClickable(false);
  DBGridEh1->horizontalHeader()->setSortIndicatorShown(false);
  refreshStatus();
}

bool TfrmEdtXXJ::connectTo(const QString& path) {
  std::unique_ptr<PriceFile> file;
  try {
    file = PriceFile::open(toPath(path));
  } catch (const std::exception& e) {
    say(error(text::cannotOpen.arg(fileNameOf(path), QString::fromUtf8(e.what()))));
    return false;
  }
  // Nothing of the old file survives a new connection, a record under edit
  // included; nor does the import buffer.
  DBGridEh1->commitOpenEditor();
  dropBuffer();
  if (records_.editing()) records_.data().cancel();
  dropFile();
  try {
    records_.fill(*file);
  } catch (const std::exception& e) {
    records_.close();
    model_->reload();
    setWindowTitle(text::caption);
    refreshStatus();
    say(error(text::cannotOpen.arg(fileNameOf(path), QString::fromStdString(read_reason(e.what())))));
    return false;
  }
  file_ = std::move(file);
  sXxjFile_ = path;
  setWindowTitle(text::caption + QStringLiteral(" - ") + fileNameOf(path));
  // After every filling: title buttons sort, the Unit column offers units.
  model_->reload();
  DBGridEh1->horizontalHeader()->setSectionsClickable(true);
  const QFontMetrics fm = DBGridEh1->fontMetrics();
  for (int c = 0; c < model_->columnCount(); ++c) {
    DBGridEh1->setColumnWidth(c, model_->gridColumn(c).width_chars * fm.averageCharWidth() + 12);
    DBGridEh1->setItemDelegateForColumn(c, nullptr);
  }
  DBGridEh1->setItemDelegateForColumn(model_->columnOf("Unit"), unitDelegate_);
  windowState_->showColumns(records_.layout(), *model_);
  if (model_->rowCount() > 0) DBGridEh1->setCurrentIndex(model_->index(0, 0));
  // The keys go to the grid at once, not after a click into it.
  DBGridEh1->setFocus(Qt::OtherFocusReason);
  refreshStatus();
  return true;
}

bool TfrmEdtXXJ::openPath(const QString& path) {
  if (!postEdit() || !confirmDropUnsaved()) return false;
  BusyCursor busy;
  return connectTo(path);
}

void TfrmEdtXXJ::openFile() {
  // The record under edit goes into its file before another one opens.
  if (!postEdit()) return;
  const QString path = seam_.openFileName(this, fromPath(folders_.library));
  if (path.isEmpty()) return;
  openPath(path);
}

void TfrmEdtXXJ::showLibrary() { seam_.openFolder(fromPath(folders_.library)); }

void TfrmEdtXXJ::closeFile() {
  if (!file_) return;
  if (!postEdit()) return;
  if (say(question(text::askClose)) == QMessageBox::No) return;
  if (!confirmDropUnsaved()) return;
  DBGridEh1->commitOpenEditor();
  if (records_.editing()) records_.data().cancel();
  setWindowTitle(text::caption);
  dropFile();
}

void TfrmEdtXXJ::newFile() {
  if (!postEdit()) return;
  const QString path = seam_.saveFileName(this, QStringLiteral("新建"), fromPath(folders_.library), QString());
  if (path.isEmpty()) return;
  if (in_use(toPath(path))) {
    say(error(text::cannotOverwrite));
    return;
  }
  if (!mayReplace(path)) return;
  BusyCursor busy;
  try {
    PriceFile::create_empty(toPath(path));
  } catch (const PriceFileError& e) {
    if (e.kind() != PriceFileError::Kind::cannot_overwrite) throw;
    say(error(text::cannotOverwrite));
    return;
  } catch (const std::exception& e) {
    // The engine's or the file system's reason; nothing was replaced.
    reportError(text::cannotCreate.arg(fileNameOf(path), QString::fromStdString(write_reason(e.what()))));
    return;
  }
  connectTo(path);
}

void TfrmEdtXXJ::saveAs() {
  if (!file_ && cdsQtXxj_->is_open()) {
    SaveAsToFile(sQtXxjFile_, true);
    return;
  }
  if (!connectedOrSaySo(file_ != nullptr)) return;
  const QString path = seam_.saveFileName(this, QStringLiteral("另存为"), fromPath(folders_.library), fileNameOf(sXxjFile_));
  if (path.isEmpty()) return;
  if (in_use(toPath(path))) {
    say(information(text::cannotSaveAs));
    return;
  }
  if (!mayReplace(path)) return;
  // The copy holds what the file holds: changes it lacks are lost with it.
  if (!confirmDropUnsaved()) return;
  BusyCursor busy;
  try {
    PriceFile::copy(toPath(sXxjFile_), toPath(path));
  } catch (const std::exception&) {
    say(information(text::cannotSaveAs));
    return;
  }
  connectTo(path);
}

// ---- records ---------------------------------------------------------------------

bool TfrmEdtXXJ::postEdit() {
  DBGridEh1->commitOpenEditor();
  if (!records_.editing()) return true;
  const int edited = model_->editingRow();
  UndoHistory::PendingPost pending = UndoHistory::startPost(records_);
  const PostResult result = records_.post();
  if (result == PostResult::posted || result == PostResult::write_failed)
    editing_->undo().finishPost(records_, std::move(pending));
  switch (result) {
    case PostResult::code_empty: say(information(text::codeEmpty)); return false;
    case PostResult::name_empty: say(information(text::nameEmpty)); return false;
    case PostResult::duplicate_key: say(error(text::duplicateKey)); return false;
    case PostResult::write_failed:
      afterPost(edited);
      sayWriteFailed(records_.write_error());
      return true;
    case PostResult::posted: afterPost(edited); return true;
    case PostResult::not_editing: return true;
  }
  return true;
}

// The current cell stays where the person put it (leaving the row is what
// posted it, often); only the posted row is repainted, or moved when the
// sort puts it elsewhere, the current cell moving with its record.
void TfrmEdtXXJ::afterPost(int editedRow) {
  model_->posted(editedRow);
  followCurrentCell();
  refreshStatus();
}

// The record set's cursor is on the record of the current cell whenever no
// record is under edit, so the two never disagree.
void TfrmEdtXXJ::followCurrentCell() {
  if (bufferShown() || !records_.active() || records_.editing()) return;
  const QModelIndex current = DBGridEh1->currentIndex();
  if (!current.isValid() || current.row() >= static_cast<int>(records_.data().record_count())) return;
  records_.data().move_to(model_->recordOfRow(current.row()));
}

void TfrmEdtXXJ::save() {
  if (!file_ && cdsQtXxj_->is_open()) {
    SaveAsToFile(sQtXxjFile_, false);
    return;
  }
  if (!connectedOrSaySo(file_ != nullptr)) return;
  DBGridEh1->commitOpenEditor();
  if (records_.editing()) {
    if (!postEdit()) return;
  } else if (records_.unsaved_changes() > 0) {
    // Changes a failed write left behind: Save tries them again.
    if (!records_.write_through())
      sayWriteFailed(records_.write_error());
    refreshStatus();
  }
  // Said only when the file holds every record as the grid shows it.
  if (records_.unsaved_changes() == 0 && file_->writable()) status_->setText(text::statusSaved);
}

void TfrmEdtXXJ::addBlankRecord() {
  if (bufferShown()) {
    addBlankBufferRecord();
    return;
  }
  if (!connectedOrSaySo(records_.active())) return;
  if (refuseWhenReadOnly()) return;
  // The record under edit has to be settled before append() starts a new one; if it is refused, no
  // record is added.
  if (!postEdit()) return;
  const int column = currentColumn();
  records_.data().append();
  // The reload makes the extra row for the insert known to the grid; until then editingRow() would
  // name a row the view does not have.
  model_->reload();
  const int row = model_->editingRow();
  DBGridEh1->setCurrentIndex(model_->index(row, column));
  DBGridEh1->scrollTo(DBGridEh1->currentIndex());
  refreshStatus();
}

// With 3 rows of 4 columns, the whole grid has area 12 and is `all`, two full rows have area 8 and
// are `markedRecords`, and a 2 x 2 block is `rectangle`. Full coverage is tested first, because it
// consists of whole rows too.
SelectionKind TfrmEdtXXJ::selectionKind() const {
  const QItemSelection selection = DBGridEh1->selectionModel()->selection();
  if (selection.isEmpty()) return SelectionKind::none;
  const int rows = model_->rowCount(), columns = model_->columnCount();
  long long area = 0;
  bool wholeRows = true;
  for (const QItemSelectionRange& r : selection) {
    area += static_cast<long long>(r.width()) * r.height();
    wholeRows = wholeRows && r.left() == 0 && r.right() == columns - 1;
  }
  if (rows > 0 && area >= static_cast<long long>(rows) * columns) return SelectionKind::all;
  return wholeRows ? SelectionKind::markedRecords : SelectionKind::rectangle;
}

// The records Delete takes, by the selection's kind: all of them, the
// marked ones, or the current one.
std::vector<std::size_t> TfrmEdtXXJ::recordsToDelete() const {
  const std::size_t total = records_.active() ? records_.data().record_count() : 0;
  std::vector<std::size_t> recnos;
  if (total == 0) return recnos;
  const SelectionKind kind = selectionKind();
  if (kind == SelectionKind::all) {
    recnos.resize(total);
    std::iota(recnos.begin(), recnos.end(), std::size_t{1});
  } else if (kind == SelectionKind::markedRecords) {
    for (const QItemSelectionRange& r : DBGridEh1->selectionModel()->selection())
      for (int row = r.top(); row <= r.bottom(); ++row)
        if (row < static_cast<int>(total)) recnos.push_back(model_->recordOfRow(row));
    std::sort(recnos.begin(), recnos.end());
    recnos.erase(std::unique(recnos.begin(), recnos.end()), recnos.end());
  } else {
    const QModelIndex current = DBGridEh1->currentIndex();
    recnos.push_back(current.isValid() && current.row() < static_cast<int>(total) ? model_->recordOfRow(current.row())
                                                                                  : records_.data().recno());
  }
  return recnos;
}

void TfrmEdtXXJ::deleteRecords() {
  if (!connectedOrSaySo(file_ != nullptr)) return;
  if (refuseWhenReadOnly()) return;
  DBGridEh1->commitOpenEditor();
  if (records_.data().state() == packet::ClientDataSet::State::insert) {
    records_.data().cancel();
    afterRecordsChanged(0);
  }
  if (!postEdit()) return;
  // A record the post moved is in its place before rows are counted.
  model_->settle();
  const std::size_t total = records_.data().record_count();
  if (total == 0) return;
  const SelectionKind kind = selectionKind();
  const std::vector<std::size_t> recnos = recordsToDelete();
  if (say(question(text::askDelete.arg(recnos.size()))) != QMessageBox::Yes) return;
  std::optional<BusyCursor> busy;
  if (kind == SelectionKind::all || kind == SelectionKind::markedRecords) busy.emplace();
  ChangeBatch removal = deletion_of(records_, recnos);
  const bool written = records_.remove(recnos);
  editing_->undo().recordDone(std::move(removal), text::undoDelete);
  DBGridEh1->clearSelection();
  afterRecordsChanged(0);
  if (!written) sayWriteFailed(records_.write_error());
}

// ---- sorting and find ----------------------------------------------------------

void TfrmEdtXXJ::sortMarkingChanged(int column, SortOrder order) {
  if (!postEdit()) return;
  BusyCursor busy;
  model_->settle();
  // The current cell stays on the same record in the new order.
  const QModelIndex current = DBGridEh1->currentIndex();
  const std::size_t kept =
      current.isValid() && current.row() < static_cast<int>(records_.data().record_count()) ? model_->recordOfRow(current.row()) : 0;
  const std::size_t now = records_.sort(order == SortOrder::none ? std::string_view() : model_->gridColumn(column).field, order, kept);
  model_->setSortMarker(column, order);
  // The title button shows its marker as the header's sort arrow too.
  QHeaderView* titles = DBGridEh1->horizontalHeader();
  titles->setSortIndicatorShown(order != SortOrder::none);
  titles->setSortIndicator(order == SortOrder::none ? -1 : column,
                           order == SortOrder::descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  afterRecordsChanged(now);
}

// Three clicks on one title give ascending, descending, ascending; a click on another title starts
// with ascending. A click does not take the sorting away, which is left to cancelSort().
void TfrmEdtXXJ::titleClicked(int column) {
  if (bufferShown()) {
    const bool again = bufferModel_->sortColumn() == column && bufferModel_->sortOrder() == SortOrder::ascending;
    sortBuffer(column, again ? SortOrder::descending : SortOrder::ascending);
    return;
  }
  if (!records_.active()) return;
  const SortOrder next =
      model_->sortColumn() == column && model_->sortOrder() == SortOrder::ascending ? SortOrder::descending : SortOrder::ascending;
  sortMarkingChanged(column, next);
}

// Sorts by the column of the current cell, or by column 0 when there is none. The buffer is asked
// about first, since it can be shown with no file connected.
void TfrmEdtXXJ::sortAscending() {
  if (bufferShown()) return sortBuffer(currentColumn(), SortOrder::ascending);
  if (!connectedOrSaySo(records_.active())) return;
  sortMarkingChanged(currentColumn(), SortOrder::ascending);
}

void TfrmEdtXXJ::sortDescending() {
  if (bufferShown()) return sortBuffer(currentColumn(), SortOrder::descending);
  if (!connectedOrSaySo(records_.active())) return;
  sortMarkingChanged(currentColumn(), SortOrder::descending);
}

void TfrmEdtXXJ::cancelSort() {
  if (bufferShown()) {
    if (bufferModel_->sortColumn() >= 0) sortBuffer(bufferModel_->sortColumn(), SortOrder::none);
    return;
  }
  if (!connectedOrSaySo(records_.active())) return;
  // A marker column of -1 means nothing is sorted, so there is no order to cancel.
  if (model_->sortColumn() < 0) return;
  sortMarkingChanged(model_->sortColumn(), SortOrder::none);
}

// The dialog works on whichever model the grid holds, so the import buffer is searched in the same
// way as a file's records.
void TfrmEdtXXJ::find() {
  FindDialog dialog(DBGridEh1, this);
  dialog.setObjectName(QStringLiteral("FindDialog"));
  dialog.exec();
}

// ---- closing the window ------------------------------------------------------------

void TfrmEdtXXJ::closeEvent(QCloseEvent* event) {
  DBGridEh1->commitOpenEditor();
  if (file_ && records_.editing()) {
    const auto answer = say(warning(text::askSaveOnClose.arg(fileNameOf(sXxjFile_)),
                                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel));
    // Yes with a refused record counts like Cancel: the window stays open with the record still
    // under edit.
    if (answer == QMessageBox::Cancel || (answer == QMessageBox::Yes && !postEdit())) {
      event->ignore();
      return;
    }
    if (answer == QMessageBox::No) records_.data().cancel();
  }
  if (file_ && !confirmDropUnsaved()) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace lh::ratebook::ui
