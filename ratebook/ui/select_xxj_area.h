#pragma once
// The area picker TfrmSelectXXJArea and GetXXJArea: which area's price
// column of a "MonthPrice" table the import reads.

#include <QDialog>
#include <string>
#include <vector>

#include "platform/jet/database.h"
#include "ratebook/ui/message_seam.h"

class QLabel;
class QListWidget;

namespace lh::ratebook::ui {

class TfrmSelectXXJArea : public QDialog {
  Q_OBJECT
public:
  // `areas` in the order the list shows them; the first is selected.
  TfrmSelectXXJArea(const std::vector<std::string>& areas, MessageSeam& seam, QWidget* parent = nullptr);

  QListWidget* list() const { return ListBox1; }
  // The current area as the bold label shows it.
  QString area() const;

  // Closing with OK while no area is selected asks for one and stays open.
  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  MessageSeam& seam_;
  QListWidget* ListBox1 = nullptr;
  QLabel* lblArea_ = nullptr;
};

// The chosen area among the columns of `sTableName` that are area names,
// in the table's column order; empty when the window was cancelled.
// Throws ImportError when the table has no area column.
QString GetXXJArea(const jet::Database& ado, const std::string& sTableName, MessageSeam& seam, QWidget* parent);

}  // namespace lh::ratebook::ui
