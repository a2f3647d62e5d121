// The windows need an application object before any test makes one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

int main(int argc, char** argv) {
  // Never open a window on a real display, even when listing the tests,
  // unless the test is run on a virtual one (QT_QPA_PLATFORM=xcb).
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The program's settings (its recent connections) go to a folder of the
  // run's own, never to the user's.
  QTemporaryDir settings;
  setenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit().constData(), 1);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
