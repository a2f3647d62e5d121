// Helpers for driving the windows in tests.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <ostream>

#include "prompts.h"

class QWidget;

// Prompts that record what they were asked instead of showing a box.
struct TPromptRecorder {
  QStringList Errors;
  QStringList Messages;
  QStringList Questions;
  bool Answer = true;  // what Confirm answers

  TPrompts Prompts();
};

// Calls `action` with the next modal dialog once it shows (the action must
// close it). A dialog still open after `timeoutMs` is rejected and the test
// fails, so no test waits forever. The flag tells whether the action ran.
std::shared_ptr<bool> WhenModalShows(std::function<void(QWidget*)> action, int timeoutMs = 5000);

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
