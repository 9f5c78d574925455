#pragma once
// Everything the window asks of the person in front of it or of the desktop
// goes through this seam: message boxes, file dialogs and the shell. The
// program uses the Qt implementation; tests answer through their own.

#include <QMessageBox>
#include <QString>

class QFileDialog;
class QWidget;

namespace lh::ratebook::ui {

struct Message {
  QMessageBox::Icon icon = QMessageBox::Information;
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};

// The fixed titles, by icon: information "提示", question "提示！",
// warning "警告", error "错误信息！".
Message information(const QString& text);
Message question(const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No);
Message warning(const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok);
Message error(const QString& text);

class MessageSeam {
public:
  virtual ~MessageSeam() = default;
  virtual QMessageBox::StandardButton showMessage(QWidget* parent, const Message& message) = 0;
  // Empty when cancelled.
  virtual QString openFileName(QWidget* parent, const QString& folder) = 0;
  virtual QString saveFileName(QWidget* parent, const QString& title, const QString& folder,
                               const QString& fileName) = 0;
  virtual void openFolder(const QString& folder) = 0;
  // The import's open dialog, for the other vendor's ".bgq" files; empty
  // when cancelled. By default what the open dialog answers.
  virtual QString openImportFileName(QWidget* parent, const QString& folder) { return openFileName(parent, folder); }
};

class QtMessageSeam : public MessageSeam {
public:
  QMessageBox::StandardButton showMessage(QWidget* parent, const Message& message) override;
  QString openFileName(QWidget* parent, const QString& folder) override;
  QString saveFileName(QWidget* parent, const QString& title, const QString& folder, const QString& fileName) override;
  void openFolder(const QString& folder) override;
  QString openImportFileName(QWidget* parent, const QString& folder) override;
};

// The dialogs the Qt seam runs: the price-file filter and the default
// extension ".mdb"; the save dialog does not ask before replacing a file.
QFileDialog* makeOpenDialog(QWidget* parent, const QString& folder);
QFileDialog* makeSaveDialog(QWidget* parent, const QString& title, const QString& folder, const QString& fileName);

}  // namespace lh::ratebook::ui
