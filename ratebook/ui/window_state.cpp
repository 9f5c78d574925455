/*
 * Restores the window size and column widths from an INI file and tracks later changes in memory
 * until save writes them back. The constructor loads the file before it starts to listen for
 * resizes. showColumns then ties the grid to a model and a layout, and from there each
 * sectionResized signal updates widths_ under that layout's key. The model passed in is held by
 * pointer, so it must outlive the following of its columns.
 */
#include "ratebook/ui/window_state.h"

#include <QEvent>
#include <QHeaderView>
#include <QSettings>
#include <QTableView>

#include "platform/install/install_layout.h"
#include "ratebook/ui/data_set_table_model.h"

namespace lh::ratebook::ui {

namespace {
const QString kSizeKey = QStringLiteral("window/size");
const QString kColumnsGroup = QStringLiteral("columns");
}  // namespace

QString WindowState::settingsFile() {
  return QString::fromStdString((install::user_config_folder("ratebook") / "ratebook.conf").string());
}

// The prefix keeps one field's widths apart per layout: the same field is stored once under
// "normal/" and once under "foreign/".
QString WindowState::key(Layout layout, std::string_view field) {
  return (layout == Layout::normal ? QStringLiteral("normal/") : QStringLiteral("foreign/")) +
         QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size()));
}

WindowState::WindowState(QWidget& window, QTableView& grid, QObject* parent)
    : QObject(parent), window_(window), grid_(grid) {
  QSettings kept(settingsFile(), QSettings::IniFormat);
  const QSize size = kept.value(kSizeKey).toSize();
  if (size.isValid() && !size.isEmpty()) size_ = size;
  kept.beginGroup(kColumnsGroup);
  for (const QString& k : kept.allKeys()) {
    bool ok = false;
    const int width = kept.value(k).toInt(&ok);
    // Entries that are not a number, or are zero or negative, are dropped, so such a column keeps
    // the grid's own width.
    if (ok && width > 0) widths_[k] = width;
  }
  window_.installEventFilter(this);
  connect(grid_.horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
    if (following_ && model_ && column >= 0 && column < model_->columnCount())
      widths_[key(*following_, model_->gridColumn(column).field)] = width;
  });
}

WindowState::~WindowState() { save(); }

// Each side is limited by itself: 1200 x 700 within 1024 x 768 gives 1024 x 700.
QSize WindowState::sizeWithin(QSize area) const { return size_ ? size_->boundedTo(area) : area; }

void WindowState::showColumns(Layout layout, const DataSetTableModel& model) {
  model_ = &model;
  // setColumnWidth raises sectionResized too, so following stops while the widths are put on;
  // otherwise they would be recorded under the layout shown before.
  following_.reset();
  for (int c = 0; c < model.columnCount(); ++c)
    if (auto it = widths_.find(key(layout, model.gridColumn(c).field)); it != widths_.end())
      grid_.setColumnWidth(c, it->second);
  following_ = layout;
}

void WindowState::save() const {
  QSettings kept(settingsFile(), QSettings::IniFormat);
  if (size_) kept.setValue(kSizeKey, *size_);
  kept.beginGroup(kColumnsGroup);
  for (const auto& [k, width] : widths_) kept.setValue(k, width);
}

bool WindowState::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_) {
    // The size as the person left it: not while maximised or minimised.
    if (event->type() == QEvent::Resize && window_.isVisible() && !(window_.windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
      size_ = window_.size();
    if (event->type() == QEvent::Hide) save();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace lh::ratebook::ui
