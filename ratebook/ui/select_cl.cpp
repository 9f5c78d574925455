/*
 * Runs a modal picker over a material list that is read once, when the dialog is built. The
 * MaterialChoice object holds the rows, filter, order and ticks, and the table model only
 * translates them for the grid and adds the sort marker. Filter, sort and bulk tick commands
 * therefore change the choice first and then reload the model, which resets the view. A single
 * tick goes through the model's setData and repaints one cell. Accepting is refused while the
 * chosen set is empty.
 */
#include "ratebook/ui/select_cl.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "ratebook/ui/busy_cursor.h"
#include "ratebook/ui/data_set_table_model.h"
#include "ratebook/ui/dialog_buttons.h"
#include "ratebook/ui/find_dialog.h"
#include "ratebook/ui/sort_marker.h"

namespace lh::ratebook::ui {

// The shown list as the grid reads it: "选中" a tick box, the only column
// the user can change; every change is posted at once.
class MaterialListModel : public QAbstractTableModel {
public:
  // The model keeps a reference, so the choice must exist for as long as a view can query the
  // model.
  explicit MaterialListModel(MaterialChoice& choice, QObject* parent) : QAbstractTableModel(parent), choice_(choice) {}

  // No rows are cached here, so an empty reset is enough to make the view ask for counts and cells
  // again. The reset also drops the current cell, which callers have to set again if they need it.
  void reload() {
    beginResetModel();
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(choice_.rowCount());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(std::size(MaterialChoice::kShownFields));
  }
  std::string_view field(int column) const { return MaterialChoice::kShownFields[column]; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (index.column() == 0) {
      // Column 0 answers only the check role, so it shows a box without text.
      if (role == Qt::CheckStateRole) return choice_.ticked(row) ? Qt::Checked : Qt::Unchecked;
      return {};
    }
    if (role == Qt::DisplayRole) return displayText(choice_.value(row, field(index.column())));
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
  }
  // Returning false tells the view that nothing was stored. Only a check-state change in column 0
  // reaches the choice, and the signal then names that single cell and role.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::CheckStateRole || index.column() != 0) return false;
    choice_.setTicked(static_cast<std::size_t>(index.row()), value.toInt() == Qt::Checked);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    // The field name itself is the title. Its length is passed along because a string_view need
    // not end in a null character.
    if (role == Qt::DisplayRole) return QString::fromUtf8(field(section).data(), static_cast<qsizetype>(field(section).size()));
    return sortMarker_.titleStyle(section, role);
  }
  void setSortMarker(int column, SortOrder order) {
    sortMarker_.set(column, order);
    // The whole header is announced, since the column that loses the marker must be repainted as
    // well as the one that gains it.
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
  }
  int sortColumn() const { return sortMarker_.column(); }
  SortOrder sortOrder() const { return sortMarker_.order(); }

private:
  MaterialChoice& choice_;
  SortMarker sortMarker_;
};

namespace {

// The owner is the action's QObject parent and deletes it. The object name lets the action be
// found with findChild.
QAction* entry(QObject* owner, const char* name, const QString& text) {
  auto* a = new QAction(text, owner);
  a->setObjectName(QString::fromLatin1(name));
  return a;
}

// A small button above or below the grid; one with entries opens its menu
// right under itself.
QToolButton* button(QWidget* parent, const char* name, const QString& text, std::initializer_list<QAction*> entries) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(text);
  auto* m = new QMenu(b);
  for (QAction* a : entries) m->addAction(a);
  // QToolButton::setMenu does not take ownership; the menu is freed because the button is its
  // parent.
  b->setMenu(m);
  b->setPopupMode(QToolButton::InstantPopup);
  return b;
}

}  // namespace

TfrmSelectCl::TfrmSelectCl(const std::filesystem::path& systemLibrary, MessageSeam& seam, QWidget* parent)
    : QDialog(parent), seam_(seam) {
  {
    // The inner block limits the busy cursor to the reading. If the read throws, the constructor
    // ends here, before any widget is built.
    BusyCursor busy;
    choice_ = std::make_unique<MaterialChoice>(read_material_library(systemLibrary));
  }
  setObjectName(QStringLiteral("frmSelectCl"));
  setWindowTitle(QStringLiteral("选择部颁材料"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  // Each action is created once and placed in both a button menu and the context menu, so one
  // connection serves both places.
  QAction* all = entry(this, "actFilterAll", QStringLiteral("全部(&A)"));
  QAction* labour = entry(this, "actFilterLabour", QStringLiteral("人工(&R)"));
  QAction* material = entry(this, "actFilterMaterial", QStringLiteral("材料(&C)"));
  QAction* machinery = entry(this, "actFilterMachinery", QStringLiteral("机械(&J)"));
  QAction* ascending = entry(this, "actSortAsc", QStringLiteral("按从小到大(&A)"));
  QAction* descending = entry(this, "actSortDesc", QStringLiteral("按从大到小(&C)"));
  QAction* unsorted = entry(this, "actSortCancel", QStringLiteral("取消排序(&D)"));
  QAction* findEntry = entry(this, "actFind", QStringLiteral("查找(&F)"));
  QAction* tickAllEntry = entry(this, "actTickAll", QStringLiteral("全部选定(&A)"));
  QAction* invertEntry = entry(this, "actInvert", QStringLiteral("反向选择(&I)"));
  connect(all, &QAction::triggered, this, [this] { filter(MaterialClass::all); });
  connect(labour, &QAction::triggered, this, [this] { filter(MaterialClass::labour); });
  connect(material, &QAction::triggered, this, [this] { filter(MaterialClass::material); });
  connect(machinery, &QAction::triggered, this, [this] { filter(MaterialClass::machinery); });
  connect(ascending, &QAction::triggered, this, &TfrmSelectCl::sortAscending);
  connect(descending, &QAction::triggered, this, &TfrmSelectCl::sortDescending);
  connect(unsorted, &QAction::triggered, this, &TfrmSelectCl::cancelSort);
  connect(findEntry, &QAction::triggered, this, &TfrmSelectCl::find);
  connect(tickAllEntry, &QAction::triggered, this, &TfrmSelectCl::tickAll);
  connect(invertEntry, &QAction::triggered, this, &TfrmSelectCl::invertTicks);

  label_ = new QLabel(MaterialChoice::labelText(MaterialClass::all), this);
  label_->setObjectName(QStringLiteral("Label1"));
  auto* findButton = new QToolButton(this);
  findButton->setObjectName(QStringLiteral("btnFind"));
  findButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  findButton->setToolTip(QStringLiteral("查找"));
  connect(findButton, &QToolButton::clicked, this, &TfrmSelectCl::find);
  auto* top = new QHBoxLayout;
  top->addWidget(label_);
  top->addStretch();
  top->addWidget(button(this, "btnFilter", QStringLiteral("过滤"), {all, labour, material, machinery}));
  top->addWidget(button(this, "btnSort", QStringLiteral("排序"), {ascending, descending, unsorted}));
  top->addWidget(findButton);

  model_ = new MaterialListModel(*choice_, this);
  DBGridEh1 = new QTableView(this);
  DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
  DBGridEh1->setModel(model_);
  DBGridEh1->setSelectionMode(QAbstractItemView::SingleSelection);
  DBGridEh1->verticalHeader()->setDefaultSectionSize(DBGridEh1->fontMetrics().height() + 6);
  DBGridEh1->verticalHeader()->hide();
  // Pixel widths by column position. The loop runs over the model's columns, so this array needs
  // an entry for each field in kShownFields.
  const int widths[] = {35, 50, 190, 65};
  for (int c = 0; c < model_->columnCount(); ++c) DBGridEh1->setColumnWidth(c, widths[c]);
  connect(DBGridEh1->horizontalHeader(), &QHeaderView::sectionClicked, this, &TfrmSelectCl::titleClicked);
  // An empty list has no row 0, so the grid then stays without a current cell.
  if (model_->rowCount() > 0) DBGridEh1->setCurrentIndex(model_->index(0, 0));

  contextMenu_ = new QMenu(this);
  contextMenu_->setObjectName(QStringLiteral("PopupMenu1"));
  QMenu* filters = contextMenu_->addMenu(QStringLiteral("过滤(&L)"));
  filters->addActions({all, labour, material, machinery});
  QMenu* sorts = contextMenu_->addMenu(QStringLiteral("排序(&V)"));
  sorts->addActions({ascending, descending, unsorted});
  contextMenu_->addAction(findEntry);
  contextMenu_->addSeparator();
  QMenu* ticks = contextMenu_->addMenu(QStringLiteral("选择(&S)"));
  ticks->addActions({tickAllEntry, invertEntry});
  DBGridEh1->setContextMenuPolicy(Qt::CustomContextMenu);
  // For a scroll area such as QTableView the signal's point is in viewport coordinates, so it is
  // the viewport that maps it to the screen.
  connect(DBGridEh1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { contextMenu_->popup(DBGridEh1->viewport()->mapToGlobal(at)); });

  const auto [ok, cancel] = okCancelButtons(this, QStringLiteral("确定"), QStringLiteral("取消"));
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(button(this, "btnSelect", QStringLiteral("选择(&S)"), {tickAllEntry, invertEntry}));
  bottom->addStretch();
  bottom->addWidget(ok);
  bottom->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(DBGridEh1, 1);
  layout->addLayout(bottom);
  setFixedSize(386, 346);
}

// The choice is a member and is destroyed before QDialog deletes its child widgets. Detaching the
// model first keeps the grid from querying it through a dangling reference in between.
TfrmSelectCl::~TfrmSelectCl() { DBGridEh1->setModel(nullptr); }

void TfrmSelectCl::showEvent(QShowEvent* event) {
  // Subtracting half the dialog's size from the screen's centre gives the top left corner. With a
  // centre of (959, 519) and a size of 386 by 346, whose own centre is (192, 172), the dialog
  // moves to (767, 347).
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  QDialog::showEvent(event);
}

// The choice must be filtered before the reload, because the view asks for the new row count
// during the reset. The old row number means nothing in the new list, so the first row becomes
// current.
void TfrmSelectCl::filter(MaterialClass c) {
  label_->setText(MaterialChoice::labelText(c));
  choice_->setFilter(c);
  model_->reload();
  if (model_->rowCount() > 0) DBGridEh1->setCurrentIndex(model_->index(0, 0));
}

// Puts the cursor back on the same row number, in column 0, after the reset has cleared it. A row
// past the end is skipped, which also covers an empty list.
void TfrmSelectCl::afterBulkChange(std::size_t keepRow) {
  model_->reload();
  if (keepRow < choice_->rowCount())
    DBGridEh1->setCurrentIndex(model_->index(static_cast<int>(keepRow), 0));
}

void TfrmSelectCl::tickAll() {
  BusyCursor busy;
  // The row is read before the reload wipes it. Without a current cell it is -1, which max turns
  // into 0 so that the cast to an unsigned type cannot wrap.
  const int row = DBGridEh1->currentIndex().row();
  choice_->tickAll();
  afterBulkChange(static_cast<std::size_t>(std::max(row, 0)));
}

void TfrmSelectCl::invertTicks() {
  BusyCursor busy;
  // Saved before the reload for the same reason as in tickAll.
  const int row = DBGridEh1->currentIndex().row();
  choice_->invertTicks();
  afterBulkChange(static_cast<std::size_t>(std::max(row, 0)));
}

// Title clicks and the sort commands all end here, so the row order and the title marker change
// together. For SortOrder::none the field name is empty, and the marker stores column -1 whatever
// column is passed.
void TfrmSelectCl::sortMarkingChanged(int column, SortOrder order) {
  BusyCursor busy;
  choice_->sort(order == SortOrder::none ? std::string_view() : model_->field(column), order);
  model_->setSortMarker(column, order);
  model_->reload();
}

void TfrmSelectCl::titleClicked(int column) {
  // A first click on a title sorts ascending, a second descending, a third ascending again.
  // Clicking another title starts with ascending there. Clicks never remove the order; cancelSort
  // does.
  const SortOrder next = model_->sortColumn() == column && model_->sortOrder() == SortOrder::ascending
                             ? SortOrder::descending
                             : SortOrder::ascending;
  sortMarkingChanged(column, next);
}

void TfrmSelectCl::sortAscending() {
  // Sorts by the column of the current cell; with no current cell the column is -1, and column 0
  // is used.
  sortMarkingChanged(std::max(DBGridEh1->currentIndex().column(), 0), SortOrder::ascending);
}

void TfrmSelectCl::sortDescending() {
  sortMarkingChanged(std::max(DBGridEh1->currentIndex().column(), 0), SortOrder::descending);
}

void TfrmSelectCl::cancelSort() {
  // A marker column of -1 means no order is set, so the reload and its loss of the current cell
  // are avoided.
  if (model_->sortColumn() < 0) return;
  sortMarkingChanged(model_->sortColumn(), SortOrder::none);
}

void TfrmSelectCl::find() {
  FindDialog dialog(DBGridEh1, this);
  dialog.setObjectName(QStringLiteral("FindDialog"));
  dialog.exec();
}

// QDialog routes both accept and reject through here. Returning without calling the base keeps the
// dialog open, while cancelling skips the check and closes.
void TfrmSelectCl::done(int result) {
  if (result == QDialog::Accepted && ClientDataSet3().record_count() == 0) {
    seam_.showMessage(this, information(QStringLiteral("请选择你要添加的材料！")));
    return;
  }
  QDialog::done(result);
}

}  // namespace lh::ratebook::ui
