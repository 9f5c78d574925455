/*
 * Runs each question to the person as a modal Qt dialog and hands back the answer as a plain
 * value. The four builders only fill a Message; nothing appears until showMessage turns it into a
 * box. File dialogs are built by one function, then passed to runDialog, which shows and deletes
 * them. An empty string means that no file was chosen.
 */
#include "ratebook/ui/message_seam.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QUrl>

#include "ratebook/ui/messages.h"

namespace lh::ratebook::ui {

Message information(const QString& text) { return {QMessageBox::Information, QStringLiteral("提示"), text, QMessageBox::Ok}; }
Message question(const QString& text, QMessageBox::StandardButtons buttons) {
  return {QMessageBox::Question, QStringLiteral("提示！"), text, buttons};
}
Message warning(const QString& text, QMessageBox::StandardButtons buttons) {
  return {QMessageBox::Warning, QStringLiteral("警告"), text, buttons};
}
Message error(const QString& text) { return {QMessageBox::Critical, QStringLiteral("错误信息！"), text, QMessageBox::Ok}; }

QMessageBox::StandardButton QtMessageSeam::showMessage(QWidget* parent, const Message& m) {
  // exec blocks until a button is pressed, so the box can live on the stack; its int result is the
  // pressed standard button.
  QMessageBox box(m.icon, m.title, m.text, m.buttons, parent);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

namespace {
// The dialog's detail view: size, type and date each as wide as their
// texts (the date would else be cut to "Dec"), the name taking the rest.
void showColumnsWhole(QFileDialog* d) {
  d->setViewMode(QFileDialog::Detail);
  // The view is found by the object name Qt gives it inside its own dialog. A dialog without that
  // child keeps its default columns.
  auto* view = d->findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!view) return;
  QHeaderView* header = view->header();
  // With this left on, the last column would absorb the spare width meant for column 0, the name.
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int c = 1; c < header->count(); ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
}
}  // namespace

QFileDialog* makeOpenDialog(QWidget* parent, const QString& folder) {
  auto* d = new QFileDialog(parent, QString(), folder, text::fileFilter);
  showColumnsWhole(d);
  d->setAcceptMode(QFileDialog::AcceptOpen);
  d->setFileMode(QFileDialog::ExistingFile);
  d->setDefaultSuffix(text::defaultSuffix);
  return d;
}

QFileDialog* makeSaveDialog(QWidget* parent, const QString& title, const QString& folder, const QString& fileName) {
  auto* d = new QFileDialog(parent, title, folder, text::fileFilter);
  showColumnsWhole(d);
  d->setAcceptMode(QFileDialog::AcceptSave);
  d->setDefaultSuffix(text::defaultSuffix);
  // SaveAsToFile calls mayReplace on the chosen path itself, so a confirmation here would ask
  // twice.
  d->setOption(QFileDialog::DontConfirmOverwrite);
  if (!fileName.isEmpty()) d->selectFile(QDir(folder).filePath(fileName));
  return d;
}

namespace {
// Takes ownership of the dialog: the path is copied out before the delete, and callers must not
// use the pointer afterwards.
QString runDialog(QFileDialog* d) {
  QString chosen;
  if (d->exec() == QDialog::Accepted && !d->selectedFiles().isEmpty()) chosen = d->selectedFiles().constFirst();
  delete d;
  return chosen;
}
}  // namespace

QString QtMessageSeam::openFileName(QWidget* parent, const QString& folder) { return runDialog(makeOpenDialog(parent, folder)); }

QString QtMessageSeam::saveFileName(QWidget* parent, const QString& title, const QString& folder, const QString& fileName) {
  return runDialog(makeSaveDialog(parent, title, folder, fileName));
}

QString QtMessageSeam::openImportFileName(QWidget* parent, const QString& folder) {
  // No default suffix is set, unlike in makeOpenDialog, since the files sought here are not
  // ".mdb".
  auto* d = new QFileDialog(parent, QString(), folder, QStringLiteral("信息价文件 (*.bgq);;所有文件 (*.*)"));
  showColumnsWhole(d);
  d->setAcceptMode(QFileDialog::AcceptOpen);
  d->setFileMode(QFileDialog::ExistingFile);
  return runDialog(d);
}

void QtMessageSeam::openFolder(const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }

}  // namespace lh::ratebook::ui
