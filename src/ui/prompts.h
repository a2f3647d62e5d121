// How the windows speak to the user outside their own controls.
#pragma once

#include <QString>
#include <functional>

class QWidget;

// The message boxes of the windows. Each window holds its own copy, so a
// test can put recorders in their place and nothing waits for a click.
struct TPrompts {
  // An error that ended an action; the window stays as it was.
  std::function<void(QWidget* parent, const QString& text)> ShowError;
  // A plain notice with an OK button.
  std::function<void(QWidget* parent, const QString& text)> ShowMessage;
  // A warning with OK and Cancel; true only for OK.
  std::function<bool(QWidget* parent, const QString& text)> Confirm;
  // The file to write to, `suggested` offered first; the user confirms
  // replacing an existing file. "" when the user cancels.
  std::function<QString(QWidget* parent, const QString& caption, const QString& suggested)>
      SaveFileName;
  // The program's name, version and the libraries it runs on.
  std::function<void(QWidget* parent, const QString& text)> ShowAbout;
};

// Modal message boxes titled with the application's name, and the
// platform's file dialog.
TPrompts MessageBoxPrompts();

// The text to show for the exception being handled; call inside a catch.
QString CurrentExceptionText();
