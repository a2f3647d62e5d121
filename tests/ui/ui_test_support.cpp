/*
 * Lets tests run windows unattended: prompts are recorded and answered from preset fields, and
 * waits pump the event loop up to a deadline. The modal watch polls by timer, which keeps firing
 * inside a dialog's own event loop while the test is blocked there.
 */
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

// The lambdas hold this, so the recorder must outlive the prompts; answers are read at each call
// and may change between calls.
TPrompts TPromptRecorder::Prompts() {
  TPrompts prompts;
  prompts.ShowError = [this](QWidget*, const QString& text) { Errors << text; };
  prompts.ShowMessage = [this](QWidget*, const QString& text) { Messages << text; };
  prompts.Confirm = [this](QWidget*, const QString& text) {
    Questions << text;
    return Answer;
  };
  prompts.SaveFileName = [this](QWidget*, const QString&, const QString& suggested) {
    SaveSuggestions << suggested;
    return SaveAs;
  };
  prompts.ShowAbout = [this](QWidget*, const QString& text) { Abouts << text; };
  return prompts;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TModalWatch::TModalWatch(std::function<void(QWidget*)> action, int timeoutMs)
    : action_(std::move(action)),
      timeoutMs_(timeoutMs),
      timer_(std::make_unique<QTimer>()),
      clock_(std::make_unique<QElapsedTimer>()) {
  clock_->start();
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { Poll(); });
  timer_->start(10);
}

TModalWatch::~TModalWatch() = default;

void TModalWatch::Poll() {
  const bool late = clock_->elapsed() > timeoutMs_;
  if (!handled_) {
    // No dialog came in time: polling ends without a failure, and only Handled() tells the test.
    if (late) {
      timer_->stop();
    } else if (QWidget* modal = QApplication::activeModalWidget()) {
      handled_ = true;
      // A QPointer turns null if the action deletes the dialog, which the check below relies on.
      modal_ = modal;
      action_(modal);
    }
    return;
  }
  if (!modal_ || !modal_->isVisible()) {
    timer_->stop();
  } else if (late) {
    // The action left its dialog open: close it so the test goes on.
    timer_->stop();
    ADD_FAILURE() << "a modal dialog stayed open";
    if (auto* dialog = qobject_cast<QDialog*>(modal_.data())) dialog->reject();
  }
}
