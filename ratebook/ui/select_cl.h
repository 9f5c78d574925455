#pragma once
// The ministry material picker TfrmSelectCl: the materials of the system
// library's "基价表" with a tick each, filtered by class, sorted, searched
// and ticked singly or in bulk. Closed with OK it holds the chosen
// materials; the caller reads them and frees the picker.

#include <QDialog>
#include <filesystem>
#include <memory>

#include "ratebook/ui/material_choice.h"
#include "ratebook/ui/message_seam.h"

class QAction;
class QLabel;
class QPushButton;
class QTableView;
class QToolButton;

namespace lh::ratebook::ui {

class MaterialListModel;

class TfrmSelectCl : public QDialog {
  Q_OBJECT
public:
  // Reads the library copy; throws ImportError when the system library
  // cannot be read (the picker does not open).
  TfrmSelectCl(const std::filesystem::path& systemLibrary, MessageSeam& seam, QWidget* parent = nullptr);
  ~TfrmSelectCl() override;

  // The chosen materials (ClientDataSet3), in the order they were chosen.
  const packet::ClientDataSet& ClientDataSet3() const { return choice_->chosen(); }
  MaterialChoice& choice() { return *choice_; }
  QTableView* grid() const { return DBGridEh1; }
  QLabel* filterLabel() const { return label_; }
  QMenu* contextMenu() const { return contextMenu_; }

  void filter(MaterialClass c);
  void tickAll();      // "全部选定(&A)"
  void invertTicks();  // "反向选择(&I)"
  void sortAscending();
  void sortDescending();
  void cancelSort();
  void find();

  // Closing with OK while nothing is chosen asks for a choice and stays open.
  void done(int result) override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void sortMarkingChanged(int column, SortOrder order);
  void titleClicked(int column);
  void afterBulkChange(std::size_t keepRow);

  MessageSeam& seam_;
  std::unique_ptr<MaterialChoice> choice_;
  MaterialListModel* model_ = nullptr;
  QTableView* DBGridEh1 = nullptr;
  QLabel* label_ = nullptr;
  QMenu* contextMenu_ = nullptr;
};

}  // namespace lh::ratebook::ui
