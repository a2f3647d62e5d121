// tarvik: the desktop program. Takes no arguments; keeps only the last
// connections used, without their passwords (recent_connections.h).
//
// When TARVIK_SCREENSHOT names a PNG file, the program instead shows its
// window, saves a picture of it there (and one of the connection editor
// next to it, with "-editor" before the extension) and ends.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdlib>

#include "dreldatabaseedit.h"
#include "exceptionform.h"
#include "main_form.h"

namespace {

bool SaveScreenshots(TMainForm& form, const QString& path) {
  if (!form.grab().save(path)) return false;
  TDrelDatabaseEditForm editor(&form);
  editor.EditDatabase(form.Context.SrcDatabase);
  editor.show();
  QApplication::processEvents();
  const QFileInfo file(path);
  const QString editorPath =
      file.dir().filePath(file.completeBaseName() + "-editor." + file.suffix());
  return editor.grab().save(editorPath);
}

}  // namespace

int main(int argc, char** argv) {
  // Errors that leave a job or an event handler end in the error report
  // dialog.
  TErrorReportingApplication application(argc, argv);
  QApplication::setApplicationName(kApplicationTitle);
  InstallErrorDialog();
  TMainForm form;
  form.Prompts.ShowError = ShowErrorInDialog;
  form.show();
  if (const char* screenshot = std::getenv("TARVIK_SCREENSHOT"); screenshot && *screenshot) {
    const QString path = QString::fromLocal8Bit(screenshot);
    QTimer::singleShot(500, &form,
                       [&form, path] { QApplication::exit(SaveScreenshots(form, path) ? 0 : 1); });
  }
  const int result = application.exec();
  RemoveErrorDialog();
  return result;
}
