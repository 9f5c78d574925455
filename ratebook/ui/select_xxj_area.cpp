/*
 * Asks the user to pick one area from a list and hands back its name. GetXXJArea collects the area
 * columns of a table, runs the dialog modally and reads the result from the bold label, which
 * follows the list's current item.
 */
#include "ratebook/ui/select_xxj_area.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>

#include "ratebook/core/import/import_error.h"
#include "ratebook/core/import/xxj_area.h"
#include "ratebook/ui/dialog_buttons.h"

namespace lh::ratebook::ui {

TfrmSelectXXJArea::TfrmSelectXXJArea(const std::vector<std::string>& areas, MessageSeam& seam, QWidget* parent)
    : QDialog(parent), seam_(seam) {
  setObjectName(QStringLiteral("frmSelectXXJArea"));
  setWindowTitle(QStringLiteral("导入信息价"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  auto* caption = new QLabel(QStringLiteral("选择地区"), this);
  lblArea_ = new QLabel(this);
  lblArea_->setObjectName(QStringLiteral("lblArea"));
  QFont bold = lblArea_->font();
  bold.setBold(true);
  lblArea_->setFont(bold);
  lblArea_->setStyleSheet(QStringLiteral("color: #000080;"));
  ListBox1 = new QListWidget(this);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  for (const std::string& a : areas) ListBox1->addItem(QString::fromStdString(a));
  // Connected before the first row is selected, so that selection already fills the label.
  connect(ListBox1, &QListWidget::currentTextChanged, lblArea_, &QLabel::setText);
  if (ListBox1->count() > 0) ListBox1->setCurrentRow(0);

  const auto [ok, cancel] = okCancelButtons(this, QStringLiteral("确认"), QStringLiteral("放弃"));

  auto* head = new QHBoxLayout;
  head->addWidget(caption);
  head->addWidget(lblArea_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(head);
  layout->addWidget(ListBox1, 1);
  layout->addLayout(buttons);
  // Taken last, when the layout holds all widgets and can report the size they need.
  setFixedSize(sizeHint());
}

QString TfrmSelectXXJArea::area() const { return lblArea_->text(); }

void TfrmSelectXXJArea::showEvent(QShowEvent* event) {
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  QDialog::showEvent(event);
}

void TfrmSelectXXJArea::done(int result) {
  // The test is on the selection, not on the label, which may still show the current item's text.
  // Returning early keeps the dialog open.
  if (result == QDialog::Accepted && ListBox1->selectedItems().isEmpty()) {
    seam_.showMessage(this, warning(QStringLiteral("请选择导入信息价的地区！")));
    return;
  }
  QDialog::done(result);
}

QString GetXXJArea(const jet::Database& ado, const std::string& sTableName, MessageSeam& seam, QWidget* parent) {
  const std::vector<std::string> areas = xxj_area_columns(ado, sTableName);
  // Thrown before the window exists, so an empty list is never shown.
  if (areas.empty()) throw ImportError("价格表" + in_quotes(sTableName) + "中没有任何地区的价格列。");
  TfrmSelectXXJArea window(areas, seam, parent);
  // An empty string stands for cancelled, so callers must test for it before using the name as a
  // column.
  return window.exec() == QDialog::Accepted ? window.area() : QString();
}

}  // namespace lh::ratebook::ui
