/*
 * Searches the cells of a grid's model for a text and moves the grid's current cell to the match.
 * The constructor builds the form and copies the column titles once; findNext() then reads the
 * controls and the model afresh on each call and asks matches() about one cell at a time. The
 * grid's current cell is the only memory between two searches: a hit moves it, and the next search
 * starts from there.
 */
#include "ratebook/ui/find_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

namespace lh::ratebook::ui {

namespace {
// These values travel as item data in the match box, so matches() depends neither on the entries'
// texts nor on their order.
enum Match { anyPart, wholeField, fieldStart };
}

FindDialog::FindDialog(QTableView* grid, QWidget* parent) : QDialog(parent), grid_(grid) {
  setWindowTitle(QStringLiteral("查找"));
  text_ = new QLineEdit(this);
  column_ = new QComboBox(this);
  // The item data is the model column to search, and -1 stands for all of them, which findNext()
  // tests with only >= 0.
  column_->addItem(QStringLiteral("所有列"), -1);
  QAbstractItemModel* model = grid_->model();
  for (int c = 0; c < model->columnCount(); ++c) column_->addItem(model->headerData(c, Qt::Horizontal).toString(), c);
  match_ = new QComboBox(this);
  match_->addItem(QStringLiteral("字段的任何部分"), anyPart);
  match_->addItem(QStringLiteral("整个字段"), wholeField);
  match_->addItem(QStringLiteral("字段开头"), fieldStart);
  case_ = new QCheckBox(QStringLiteral("区分大小写"), this);
  up_ = new QRadioButton(QStringLiteral("向上"), this);
  down_ = new QRadioButton(QStringLiteral("向下"), this);
  down_->setChecked(true);
  result_ = new QLabel(this);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("查找内容:"), text_);
  form->addRow(QStringLiteral("查找范围:"), column_);
  form->addRow(QStringLiteral("匹配:"), match_);
  auto* direction = new QGroupBox(QStringLiteral("方向"), this);
  auto* dl = new QHBoxLayout(direction);
  dl->addWidget(up_);
  dl->addWidget(down_);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* next = buttons->addButton(QStringLiteral("查找下一个"), QDialogButtonBox::ActionRole);
  next->setObjectName(QStringLiteral("findNext"));
  next->setDefault(true);
  buttons->addButton(QDialogButtonBox::Close);
  // A button with the action role does not close the dialog, so several searches can follow each
  // other; Close arrives as rejected.
  connect(next, &QPushButton::clicked, this, &FindDialog::findNext);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(case_);
  layout->addWidget(direction);
  layout->addWidget(result_);
  layout->addWidget(buttons);
}

bool FindDialog::matches(const QString& cell, const QString& wanted) const {
  const Qt::CaseSensitivity cs = case_->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
  switch (match_->currentData().toInt()) {
    case wholeField: return cell.compare(wanted, cs) == 0;
    case fieldStart: return cell.startsWith(wanted, cs);
    default: return cell.contains(wanted, cs);
  }
}

bool FindDialog::findNext() {
  QAbstractItemModel* model = grid_->model();
  const int rows = model->rowCount(), columns = model->columnCount();
  const QString wanted = text_->text();
  result_->clear();
  if (rows == 0 || columns == 0 || wanted.isEmpty()) return false;
  const int only = column_->currentData().toInt();
  const bool upward = up_->isChecked();
  const QModelIndex current = grid_->currentIndex();
  // Cells in reading order; start at the cell after (or before) the current one.
  const long long cells = static_cast<long long>(rows) * columns;
  // With 3 rows of 4 columns and the current cell at row 1, column 2, at is 1 * 4 + 2 = 6:
  // downward the first cell tested is 7 (row 1, column 3), upward 5. Without a current cell the
  // start lies just outside, so the first test falls on cell 0 or 11.
  long long at = current.isValid() ? static_cast<long long>(current.row()) * columns + current.column() : (upward ? cells : -1);
  for (long long step = 0; step < cells; ++step) {
    at += upward ? -1 : 1;
    // The search ends at the first or last cell and does not wrap round.
    if (at < 0 || at >= cells) break;
    const int row = static_cast<int>(at / columns), column = static_cast<int>(at % columns);
    if (only >= 0 && column != only) continue;
    if (matches(model->index(row, column).data().toString(), wanted)) {
      grid_->setCurrentIndex(model->index(row, column));
      grid_->scrollTo(model->index(row, column));
      return true;
    }
  }
  result_->setText(QStringLiteral("找不到“%1”。").arg(wanted));
  return false;
}

}  // namespace lh::ratebook::ui
