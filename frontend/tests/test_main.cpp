// GoogleTest with a QApplication on the offscreen platform, exporting through
// the build's export module.
#include <gtest/gtest.h>

#include <QApplication>

#include "export_loader.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing needs no application (and starts no desktop services).
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // The test programs are not in the programs' folder: the build's module.
  SetProgramExportModule(DASEL_EXPORT_MODULE);
  return RUN_ALL_TESTS();
}
