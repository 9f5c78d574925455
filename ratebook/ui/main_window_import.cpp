// The main window's commands for the system library's ministry materials
// and for the import of the other vendor's price files, with the import
// buffer's side of Save, Save as, Add blank record and Sort.

#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>

#include "ratebook/core/import/tarvo_import.h"
#include "ratebook/ui/busy_cursor.h"
#include "ratebook/ui/import_buffer_model.h"
#include "ratebook/ui/main_window.h"
#include "ratebook/ui/messages.h"
#include "ratebook/ui/price_grid.h"
#include "ratebook/ui/price_table_model.h"
#include "ratebook/ui/select_cl.h"
#include "ratebook/ui/select_xxj_area.h"

namespace lh::ratebook::ui {

namespace {

QString fileNameOf(const QString& path) { return QFileInfo(path).fileName(); }
std::filesystem::path toPath(const QString& path) { return std::filesystem::path(path.toStdString()); }
QString fromPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

const QString kFileModified = QStringLiteral("文件“%1”已被修改，先保存其修改的内容！");
const QString kNotSupported = QStringLiteral("不支持此功能！");
const QString kSaved = QStringLiteral("保存成功！");
const QString kNameTaken = QStringLiteral("有重名的信息价目，请重新命名！");

}  // namespace

// ---- ministry materials ------------------------------------------------------------

// `code`'s text, or with "-2", "-3"... when another record has that key already.
packet::Value TfrmEdtXXJ::freeForeignCode(const packet::Value& code) {
  const QString base = displayText(code);
  QString key = base;
  for (int n = 2; records_.data().locate("qtCode", {packet::Value::wide_text(key.toStdU16String())}); ++n)
    key = base + QStringLiteral("-") + QString::number(n);
  return packet::Value::wide_text(key.toStdU16String());
}

void TfrmEdtXXJ::addMinistryMaterials() {
  if (!file_) {
    say(information(text::noConnection));
    return;
  }
  DBGridEh1->commitOpenEditor();
  if (records_.editing()) {
    say(warning(kFileModified.arg(fileNameOf(sXxjFile_))));
    return;
  }
  if (refuseWhenReadOnly()) return;
  std::unique_ptr<TfrmSelectCl> picker;
  try {
    picker = std::make_unique<TfrmSelectCl>(folders_.system_library, seam_, this);
  } catch (const std::exception& e) {
    reportError(QString::fromUtf8(e.what()));
    return;
  }
  if (picker->exec() != QDialog::Accepted) return;
  BusyCursor busy;
  repaint();
  if (!records_.active()) {
    say(warning(kNotSupported));
    return;
  }
  const packet::ClientDataSet& chosen = picker->ClientDataSet3();
  // In the foreign-coded layout Code is the text column "Kel代号".
  const bool textCode = records_.data().fields()[records_.field("Code")].type() != packet::FieldType::ftInteger;
  for (std::size_t i = 1; i <= chosen.record_count(); ++i) {
    const packet::Value& code = chosen.value_at(i, chosen.field_index("代号"));
    const packet::Value fileCode =
        textCode && !code.is_null() ? packet::Value::wide_text(QString::number(code.as_integer()).toStdU16String()) : code;
    if (records_.data().locate("Code", {fileCode})) continue;
    // The key of a foreign-coded file is qtCode: each material gets one of
    // its own (its code, as the other vendor's codes are texts too), so
    // several materials added at once are told apart.
    std::optional<packet::Value> foreignKey;
    if (records_.layout() == Layout::foreign_coded) foreignKey = freeForeignCode(fileCode);
    records_.data().append();
    records_.data().set_value("FID", packet::Value::integer(0));
    records_.data().set_value("Code", fileCode);
    if (foreignKey) records_.data().set_value("qtCode", *foreignKey);
    records_.data().set_value("Name", chosen.value_at(i, chosen.field_index("名称")));
    records_.data().set_value("Unit", chosen.value_at(i, chosen.field_index("单位")));
    records_.data().set_value("DJValue", packet::Value::floating(0));
    // Each post passes the record rules and is written at once; a refused
    // one stays under edit and the materials after it are not added.
    if (!postEdit()) break;
  }
  afterRecordsChanged(0);
}

// ---- the import --------------------------------------------------------------------

bool TfrmEdtXXJ::bufferShown() const { return DBGridEh1->model() == bufferModel_; }

// Puts cdsQtXxj_ in the grid. Must run again whenever that pointer is replaced, as the model works
// on the raw pointer it is given here.
void TfrmEdtXXJ::showBuffer(bool kelCodeShown) {
  bufferModel_->setBuffer(cdsQtXxj_.get());
  // The connection is made just when the model is switched: setModel gives the view a new
  // selection model, while connecting again with the buffer already shown would run the handler
  // twice for one move.
  if (!bufferShown()) {
    DBGridEh1->setModel(bufferModel_);
    // Leaving a row posts it after the buffer's check; a refused post keeps
    // the grid on that row.
    connect(DBGridEh1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now, const QModelIndex& before) {
              const int editing = bufferModel_->editingRow();
              // Posts only when the current cell leaves the row under edit; a move between columns
              // of that row is let through. The test also ends the recursion from setCurrentIndex
              // below: if the move from row 4 to row 5 is refused, going back reports 5 as before
              // and 4 as now, and the handler returns.
              if (editing < 0 || !before.isValid() || before.row() != editing || now.row() == editing) return;
              if (!postBufferEdit())
                DBGridEh1->setCurrentIndex(bufferModel_->index(bufferModel_->editingRow(), now.column()));
            });
  }
  const QFontMetrics fm = DBGridEh1->fontMetrics();
  for (int c = 0; c < bufferModel_->columnCount(); ++c) {
    const int chars = bufferModel_->gridColumn(c).width_chars;
    // A column without a width of its own (0) gets 10 characters: at an average width of 7 pixels
    // that is 10 * 7 + 12 = 82.
    DBGridEh1->setColumnWidth(c, (chars ? chars : 10) * fm.averageCharWidth() + 12);
    // Removes a delegate set for this column number while the other model was shown, since the
    // columns now mean something else.
    DBGridEh1->setItemDelegateForColumn(c, nullptr);
  }
  DBGridEh1->setColumnHidden(bufferModel_->columnOf(buffer_field::kel_code), !kelCodeShown);
  DBGridEh1->horizontalHeader()->setSectionsClickable(true);
  if (bufferModel_->rowCount() > 0) DBGridEh1->setCurrentIndex(bufferModel_->index(0, 0));
}

// Returns the grid to the price table and empties the buffer. The editor is committed while the
// buffer's model is still in the view, and the model lets go of the buffer before it is closed.
void TfrmEdtXXJ::dropBuffer() {
  if (bufferShown()) {
    DBGridEh1->commitOpenEditor();
    DBGridEh1->setModel(model_);
    // Undoes the hiding done in showBuffer. It goes by column number, so the price table would
    // otherwise be shown without its own column at that place.
    DBGridEh1->setColumnHidden(bufferModel_->columnOf(buffer_field::kel_code), false);
    // Comes after setModel, because the view has a new selection model from then on.
    watchRowLeaving();
  }
  bufferModel_->setBuffer(nullptr);
  cdsQtXxj_->close();
}

// Returns true when nothing stands in the way of the caller, which includes the buffer not being
// shown, so commands can call it without asking which table the grid holds. On false the reason
// has been reported and the caller must stop.
bool TfrmEdtXXJ::postBufferEdit() {
  if (!bufferShown()) return true;
  DBGridEh1->commitOpenEditor();
  // post() returns the text of the refusal, or nothing when the row was accepted.
  if (const auto refused = bufferModel_->post()) {
    say(warning(*refused));
    return false;
  }
  return true;
}

void TfrmEdtXXJ::importTarvo() {
  const QString path = seam_.openImportFileName(this, fromPath(folders_.library));
  if (path.isEmpty()) return;
  if (file_ && !confirmDropUnsaved()) return;
  if (!postBufferEdit()) return;
  std::optional<TarvoImportResult> result;
  auto fresh = std::make_unique<ImportBuffer>();
  {
    BusyCursor busy;
    TarvoImportRequest request{toPath(path), folders_.code_mapping, folders_.library,
                               [this](const jet::Database& ado, const std::string& table) {
                                 return GetXXJArea(ado, table, seam_, this).toStdString();
                               }};
    try {
      result = import_tarvo_file(request, *fresh);
    } catch (const std::exception& e) {
      // Everything was read before anything changed: the window stays as it was.
      reportError(QString::fromUtf8(e.what()));
      return;
    }
  }
  if (!result) {
    // The area question was cancelled: the buffer is emptied, nothing else changes.
    if (cdsQtXxj_->is_open() || bufferShown()) {
      DBGridEh1->commitOpenEditor();
      cdsQtXxj_->begin_fill();
      cdsQtXxj_->finish_fill();
      bufferModel_->reload();
    }
    return;
  }
  // From here on no price file is connected.
  DBGridEh1->commitOpenEditor();
  if (records_.editing()) records_.data().cancel();
  dropFile();
  bufferModel_->setBuffer(nullptr);
  cdsQtXxj_ = std::move(fresh);
  if (result->sQtXxjFile) sQtXxjFile_ = fromPath(*result->sQtXxjFile);
  showBuffer(result->kel_code_shown);
  setWindowTitle(text::caption + QStringLiteral(" - ") + fileNameOf(sQtXxjFile_));
  status_->setText(text::statusImported.arg(fileNameOf(path)).arg(bufferModel_->rowCount()));
  refreshCounts();
}

// ---- the buffer's side of the other commands ----------------------------------------

void TfrmEdtXXJ::SaveAsToFile(const QString& SavFile, bool SavDlg) {
  if (!postBufferEdit()) return;
  SaveTarget target;
  if (SavDlg) {
    const QFileInfo preset(SavFile);
    const QString folder = SavFile.contains(QLatin1Char('/')) ? preset.absolutePath() : fromPath(folders_.library);
    const QString chosen = seam_.saveFileName(this, QStringLiteral("另存为"), folder, preset.fileName());
    if (chosen.isEmpty()) return;
    if (in_use(toPath(chosen))) {
      say(information(kNameTaken));
      return;
    }
    if (!mayReplace(chosen)) return;
    target = {toPath(chosen), true};
  } else {
    target = target_without_dialog(toPath(SavFile));
  }
  try {
    BusyCursor busy;
    save_import_buffer(*cdsQtXxj_, target, folders_.system_library, adoSaveTo_);
  } catch (const std::exception& e) {
    reportError(QString::fromUtf8(e.what()));
    return;
  }
  say(information(kSaved));
  setWindowTitle(text::caption + QStringLiteral(" - ") + fileNameOf(fromPath(target.path)));
}

void TfrmEdtXXJ::addBlankBufferRecord() {
  if (!postBufferEdit()) return;
  // Read before reload(), so that the cursor lands in the column where it was, now on the new row.
  const int column = currentColumn();
  cdsQtXxj_->cdsQtXxj().append();
  bufferModel_->reload();
  DBGridEh1->setCurrentIndex(bufferModel_->index(bufferModel_->editingRow(), column));
  DBGridEh1->scrollTo(DBGridEh1->currentIndex());
}

void TfrmEdtXXJ::sortBuffer(int column, SortOrder order) {
  // The row under edit is posted before the records change places; a refusal leaves the order as
  // it is.
  if (!postBufferEdit()) return;
  BusyCursor busy;
  cdsQtXxj_->sort(bufferModel_->gridColumn(column).field, order);
  bufferModel_->reload();
  bufferModel_->setSortMarker(column, order);
}

}  // namespace lh::ratebook::ui
