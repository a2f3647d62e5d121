// Helpers for driving the windows in tests.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <ostream>

#include "prompts.h"

class QElapsedTimer;
class QTimer;
class QWidget;

// Prompts that record what they were asked instead of showing a box.
struct TPromptRecorder {
  QStringList Errors;
  QStringList Messages;
  QStringList Questions;
  bool Answer = true;  // what Confirm answers
  QString SaveAs;      // what SaveFileName answers
  QStringList SaveSuggestions;
  QStringList Abouts;

  TPrompts Prompts();
};

// While it lives, calls `action` with the next modal dialog once it shows
// (the action must close it). A dialog still open after `timeoutMs` is
// rejected and the test fails, so no test waits forever.
class TModalWatch {
 public:
  explicit TModalWatch(std::function<void(QWidget*)> action, int timeoutMs = 5000);
  ~TModalWatch();
  TModalWatch(const TModalWatch&) = delete;
  TModalWatch& operator=(const TModalWatch&) = delete;

  // Whether a dialog showed and the action ran.
  bool Handled() const { return handled_; }

 private:
  void Poll();

  std::function<void(QWidget*)> action_;
  int timeoutMs_;
  bool handled_ = false;
  std::unique_ptr<QTimer> timer_;
  std::unique_ptr<QElapsedTimer> clock_;
  QPointer<QWidget> modal_;
};

// Processes events until `done` holds; false when `timeoutMs` passed first.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 120000);

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
