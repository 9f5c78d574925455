#pragma once
// The one place where the upgrader puts a question or a notice in front of
// the user. The window asks through it; tests answer through their own.

#include <QString>

#include "patchfetch/core/engine.h"

class QWidget;

namespace lh::patchfetch {

class MessagePrompt {
 public:
  virtual ~MessagePrompt() = default;
  // Shows the message (its text, title, icon and buttons) and returns the
  // answer. Blocks until the user has answered.
  virtual Answer ask(QWidget* parent, const Message& message) = 0;
  // An unexpected failure the program did not plan for, reported the way
  // the desktop reports an unhandled error.
  virtual void reportError(QWidget* parent, const QString& text) = 0;
};

// Message boxes.
class MessageBoxPrompt : public MessagePrompt {
 public:
  Answer ask(QWidget* parent, const Message& message) override;
  void reportError(QWidget* parent, const QString& text) override;
};

}  // namespace lh::patchfetch
