#pragma once
// The tests' answer to the window's messages: records each one (and on which
// thread it was asked) and answers through a function the test sets.

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>
#include <vector>

#include "patchfetch/ui/message_prompt.h"

namespace lh::patchfetch::testing {

struct AskedMessage {
  MessageId id;
  QString text;
  QString title;
  MessageIcon icon;
  MessageButtons buttons;
  bool onWindowThread;
};

class ScriptedPrompt : public MessagePrompt {
 public:
  // Unset: OK, and Yes to a question.
  std::function<Answer(const Message&)> answer;
  std::vector<AskedMessage> asked;
  QStringList errors;

  Answer ask(QWidget*, const Message& message) override {
    asked.push_back({message.id, QString::fromStdString(message.text), QString::fromStdString(message.title),
                     message.icon, message.buttons, QThread::currentThread() == QCoreApplication::instance()->thread()});
    if (answer) return answer(message);
    return message.buttons == MessageButtons::yes_no ? Answer::yes : Answer::ok;
  }
  void reportError(QWidget*, const QString& text) override { errors << text; }

  std::vector<MessageId> ids() const {
    std::vector<MessageId> result;
    for (const auto& message : asked) result.push_back(message.id);
    return result;
  }
};

}  // namespace lh::patchfetch::testing
