// Test main for the window's tests: a QApplication on the offscreen platform
// (no X server needed), speaking Chinese as the program does.

#include <gtest/gtest.h>

#include <QApplication>

#include "patchfetch/ui/chinese_locale.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationName("patchfetch");
  lh::patchfetch::installChineseTranslations(application);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
