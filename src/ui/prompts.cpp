/*
 * Fills a table of callbacks with captureless lambdas around Qt's static dialogs, each of which
 * blocks until the user answers, and turns the exception in flight into text. The callbacks share
 * no state, so every copy of the table acts alike.
 */
#include "prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <exception>

#include "drelerror.h"

TPrompts MessageBoxPrompts() {
  TPrompts prompts;
  prompts.ShowError = [](QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QApplication::applicationName(), text);
  };
  prompts.ShowMessage = [](QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QApplication::applicationName(), text);
  };
  // Cancel is the default button, so pressing Enter at once declines, and closing the box counts
  // as Cancel too.
  prompts.Confirm = [](QWidget* parent, const QString& text) {
    return QMessageBox::warning(parent, QApplication::applicationName(), text,
                                QMessageBox::Ok | QMessageBox::Cancel,
                                QMessageBox::Cancel) == QMessageBox::Ok;
  };
  prompts.SaveFileName = [](QWidget* parent, const QString& caption, const QString& suggested) {
    return QFileDialog::getSaveFileName(parent, caption, suggested,
                                        "Log files (*.log *.txt);;All files (*)");
  };
  prompts.ShowAbout = [](QWidget* parent, const QString& text) {
    QMessageBox::about(parent, "About Tarvik", text);
  };
  return prompts;
}

QString CurrentExceptionText() {
  try {
    // Rethrows so that the exception's type picks the handler; with no exception in flight this
    // ends in std::terminate.
    throw;
  } catch (const Exception& error) {
    return QString::fromStdString(error.Message());
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}
