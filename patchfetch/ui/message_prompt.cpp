/*
 * Builds a modal box for each message and blocks in exec, which serves events meanwhile, then
 * reduces the pressed button to an Answer.
 */
#include "patchfetch/ui/message_prompt.h"

#include <QApplication>
#include <QMessageBox>

namespace lh::patchfetch {
namespace {

QMessageBox::Icon iconOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::information: return QMessageBox::Information;
    case MessageIcon::warning: return QMessageBox::Warning;
    case MessageIcon::error: return QMessageBox::Critical;
    case MessageIcon::question: return QMessageBox::Question;
    case MessageIcon::none: break;
  }
  // Reached for none, and for a value outside the enumeration.
  return QMessageBox::NoIcon;
}

}  // namespace

Answer MessageBoxPrompt::ask(QWidget* parent, const Message& message) {
  const bool yesNo = message.buttons == MessageButtons::yes_no;
  QMessageBox box(iconOf(message.icon), QString::fromStdString(message.title), QString::fromStdString(message.text),
                  yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);  // texts may carry a server's error text
  const int answer = box.exec();
  if (!yesNo) return Answer::ok;
  // Anything but Yes counts as no, so dismissing the box with Esc does not confirm.
  return answer == QMessageBox::Yes ? Answer::yes : Answer::no;
}

void MessageBoxPrompt::reportError(QWidget* parent, const QString& text) {
  // The display name falls back to the application name when none is set.
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace lh::patchfetch
