#pragma once
// What the window keeps of each person's use between runs: its size and
// the widths of the grid's columns (for each layout of price file), in
// the person's configuration folder ($XDG_CONFIG_HOME/ratebook/ratebook.conf,
// by default ~/.config). Widths are followed as the person drags them and
// written when the window hides or goes.

#include <QObject>
#include <QSize>
#include <QString>
#include <map>
#include <optional>

#include "ratebook/core/price_layout.h"

class QTableView;
class QWidget;

namespace lh::ratebook::ui {

class DataSetTableModel;

class WindowState : public QObject {
  Q_OBJECT
public:
  // Reads what was kept; `window` is watched for hiding (not owned).
  WindowState(QWidget& window, QTableView& grid, QObject* parent = nullptr);
  ~WindowState() override;

  static QString settingsFile();

  // The kept size, within `area` (the screen's work area); `area` itself
  // when nothing is kept.
  QSize sizeWithin(QSize area) const;
  // A file's records are shown in `layout`: its kept widths are put on the
  // columns, and from now on the columns' widths are followed.
  void showColumns(Layout layout, const DataSetTableModel& model);
  // The grid is about to show something else: widths are no longer followed.
  void stopFollowing() { following_.reset(); }
  void save() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  static QString key(Layout layout, std::string_view field);
  QWidget& window_;
  QTableView& grid_;
  std::optional<QSize> size_;
  std::map<QString, int> widths_;  // by key()
  std::optional<Layout> following_;
  const DataSetTableModel* model_ = nullptr;
};

}  // namespace lh::ratebook::ui
