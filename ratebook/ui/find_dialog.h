#pragma once
// The grid's find dialog: a text, the column to look in (or all), whole or
// partial match, case, direction; "查找下一个" moves the grid's current cell
// to the next match. Modal, opened with an empty text.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QTableView;
class QLabel;

namespace lh::ratebook::ui {

class FindDialog : public QDialog {
  Q_OBJECT
public:
  FindDialog(QTableView* grid, QWidget* parent = nullptr);
  // Finds the next match from the grid's current cell; false (and says so
  // in the dialog) when there is none.
  bool findNext();

  QLineEdit* textEdit() const { return text_; }
  QComboBox* columnBox() const { return column_; }
  QComboBox* matchBox() const { return match_; }
  QCheckBox* caseBox() const { return case_; }
  QRadioButton* upButton() const { return up_; }

private:
  bool matches(const QString& cell, const QString& wanted) const;
  QTableView* grid_;
  QLineEdit* text_;
  QComboBox* column_;
  QComboBox* match_;
  QCheckBox* case_;
  QRadioButton* up_;
  QRadioButton* down_;
  QLabel* result_;
};

}  // namespace lh::ratebook::ui
