#pragma once
// The OK and Cancel buttons of the program's dialogs: "btnOK" is the
// default and accepts the dialog, "btnCancel" rejects it.

#include <QDialog>
#include <QPushButton>

namespace lh::ratebook::ui {

struct DialogButtons {
  QPushButton* ok;
  QPushButton* cancel;
};

inline DialogButtons okCancelButtons(QDialog* dialog, const QString& okText, const QString& cancelText) {
  auto* ok = new QPushButton(okText, dialog);
  ok->setObjectName(QStringLiteral("btnOK"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(cancelText, dialog);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  return {ok, cancel};
}

}  // namespace lh::ratebook::ui
