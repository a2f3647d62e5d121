#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

TPrompts TPromptRecorder::Prompts() {
  TPrompts prompts;
  prompts.ShowError = [this](QWidget*, const QString& text) { Errors << text; };
  prompts.ShowMessage = [this](QWidget*, const QString& text) { Messages << text; };
  prompts.Confirm = [this](QWidget*, const QString& text) {
    Questions << text;
    return Answer;
  };
  return prompts;
}

std::shared_ptr<bool> WhenModalShows(std::function<void(QWidget*)> action, int timeoutMs) {
  struct TWatch {
    QElapsedTimer clock;
    QPointer<QWidget> modal;
  };
  auto done = std::make_shared<bool>(false);
  auto watch = std::make_shared<TWatch>();
  watch->clock.start();
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [=] {
    if (!*done) {
      if (watch->clock.elapsed() > timeoutMs) {
        // Nothing showed: stop before a later dialog is taken for this one.
        timer->stop();
        timer->deleteLater();
        return;
      }
      if (QWidget* modal = QApplication::activeModalWidget()) {
        *done = true;
        watch->modal = modal;
        action(modal);
      }
    } else if (!watch->modal || !watch->modal->isVisible()) {
      timer->stop();
      timer->deleteLater();
      return;
    }
    if (watch->clock.elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
      // The action left its dialog open: close it so the test goes on.
      if (auto* dialog = qobject_cast<QDialog*>(watch->modal.data());
          dialog && dialog->isVisible()) {
        ADD_FAILURE() << "a modal dialog stayed open";
        dialog->reject();
      }
    }
  });
  timer->start(10);
  return done;
}
