#pragma once
// The main window TfrmEdtXXJ: one price file at a time in a grid, every
// post and delete written to the file at once. Commands sit on the toolbar
// and, the same QAction objects, on the grid's context menu.

#include <QMainWindow>
#include <memory>

#include "ratebook/core/import/import_buffer.h"
#include "ratebook/core/import/import_save.h"
#include "ratebook/core/price_file.h"
#include "ratebook/core/program_folders.h"
#include "ratebook/core/record_set.h"
#include "ratebook/ui/message_seam.h"

class QAction;
class QLabel;
class QMenu;
class QTableView;
class QToolButton;

namespace lh::ratebook::ui {

class GridEditing;
class WindowState;
class ImportBufferModel;
class PriceTableModel;
class PriceGrid;
class UnitDelegate;

// How the records of the grid are selected when Delete runs.
enum class SelectionKind { none, rectangle, markedRecords, all };

class TfrmEdtXXJ : public QMainWindow {
  Q_OBJECT
public:
  // `programFolder` holds "信息价/"; `seam` answers for the person (not owned).
  TfrmEdtXXJ(const QString& programFolder, MessageSeam& seam, QWidget* parent = nullptr);
  ~TfrmEdtXXJ() override;

  // Places the window on the screen's work area (done when first shown).
  void placeOnWorkArea();
  // The rest of the start: the library folder, the system library; failures
  // are reported and the window stays usable.
  void start();

  // The commands, as the toolbar and the context menu run them.
  void openFile();                 // "本地文件(&F)..."  (S1Click)
  bool openPath(const QString& path);  // Open from step 2 on, also for "ratebook FILE"
  void showLibrary();              // "本地文件库(&K)..."
  void closeFile();                // "关闭(&C)"
  void newFile();                  // "新建(&N)..."
  void saveAs();                   // "另存(&A)..."
  void save();                     // "保存(&S)"
  void addBlankRecord();           // "添加空记录(&E)"
  void deleteRecords();            // "删除(&D)"
  void sortAscending();            // "按从小到大(&A)"
  void sortDescending();           // "按从大到小(&C)"
  void cancelSort();               // "取消排序(&D)"
  void find();                     // "查找(&F)..."
  void addMinistryMaterials();     // "添加部颁材料(&S)..." (S2Click)
  void importTarvo();              // "Tarvo建筑信息价" (N7Click)

  // Posts the record under edit with the record rules; false when it stays
  // under edit (a rule or the key refused it).
  bool postEdit();
  // Says so when the open file is for viewing only (true then).
  bool refuseWhenReadOnly();
  // Warns that changes did not reach the file, with the write's reason.
  void sayWriteFailed(const std::string& why);

  // State for the pickers and tests.
  const QString& sXxjFile() const { return sXxjFile_; }
  QString statusText() const;
  // The status bar's count of records shown and of records Delete would take.
  QString countsText() const;
  bool fileConnected() const { return file_ != nullptr; }
  PriceFile* priceFile() const { return file_.get(); }
  // The editing keys and their undo history.
  GridEditing& editing() { return *editing_; }
  // Repaints after records changed in the record set (a paste, an undo),
  // the current cell on record `recno` (0: the data set's cursor).
  void showChangedRecords(std::size_t recno) { afterRecordsChanged(recno); }
  SelectionKind selectionKind() const;
  RecordSet& records() { return records_; }
  PriceTableModel& model() { return *model_; }
  PriceGrid* grid() const { return DBGridEh1; }
  QMenu* contextMenu() const { return contextMenu_; }
  QToolButton* toolButton(const QString& objectName) const;
  const ProgramFolders& folders() const { return folders_; }
  const SystemLibrary& systemLibrary() const { return systemLibrary_; }
  MessageSeam& seam() { return seam_; }
  // The import buffer cdsQtXxj and whether the grid shows it.
  ImportBuffer& importBuffer() { return *cdsQtXxj_; }
  bool bufferShown() const;
  const QString& sQtXxjFile() const { return sQtXxjFile_; }
  // The default report of an unexpected failure: the engine's message.
  void reportError(const QString& message);
  QMessageBox::StandardButton say(const Message& message);

protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

private:
  void buildActions();
  void buildToolBar();
  void buildGrid();
  QAction* action(const QString& text, void (TfrmEdtXXJ::*slot)());
  bool connectTo(const QString& path);  // Open steps 3 to 6
  void sortMarkingChanged(int column, SortOrder order);  // DBGridEh1SortMarkingChanged
  void titleClicked(int column);
  bool connectedOrSaySo(bool connected);
  void refreshStatus();
  void refreshCounts();
  std::vector<std::size_t> recordsToDelete() const;
  void afterRecordsChanged(std::size_t keepRecno);
  void afterPost(int editedRow);
  void followCurrentCell();
  void dropFile();
  bool confirmDropUnsaved();
  bool mayReplace(const QString& path);
  int currentColumn() const;
  void watchRowLeaving();
  // The import buffer's side of the commands (main_window_import.cpp).
  void SaveAsToFile(const QString& SavFile, bool SavDlg);
  bool postBufferEdit();
  void showBuffer(bool kelCodeShown);
  void dropBuffer();  // a connection to a price file empties the buffer
  void addBlankBufferRecord();
  packet::Value freeForeignCode(const packet::Value& code);
  void sortBuffer(int column, SortOrder order);

  ProgramFolders folders_;
  MessageSeam& seam_;
  SystemLibrary systemLibrary_;
  bool placed_ = false, framed_ = false;
  QString sXxjFile_;
  QString sQtXxjFile_;
  std::unique_ptr<PriceFile> file_;  // ADOConnection1
  RecordSet records_;                // ClientDataSet1 with its provider
  PriceTableModel* model_ = nullptr;
  PriceGrid* DBGridEh1 = nullptr;
  QLabel* status_ = nullptr;
  QLabel* counts_ = nullptr;
  QMenu* contextMenu_ = nullptr;
  UnitDelegate* unitDelegate_ = nullptr;
  GridEditing* editing_ = nullptr;
  WindowState* windowState_ = nullptr;  // the size and column widths kept between runs
  std::unique_ptr<ImportBuffer> cdsQtXxj_;  // open from the first import on
  ImportBufferModel* bufferModel_ = nullptr;
  SaveConnection adoSaveTo_;

  QAction *actOpenFile_, *actShowLibrary_, *actClose_, *actNew_, *actSaveAs_, *actAddBlank_, *actAddMinistry_,
      *actDelete_, *actSave_, *actSortAsc_, *actSortDesc_, *actSortCancel_, *actFind_, *actImportTarvo_;
};

}  // namespace lh::ratebook::ui
