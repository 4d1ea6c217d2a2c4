// GoogleTest with a QApplication on the offscreen platform, exporting through
// the build's export module.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

#include "export_loader.h"
#include "portal_file_chooser.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing needs no application (and starts no desktop services).
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt's own file dialogs, which the tests drive in the program, whatever
  // portal a session bus they start could reach (the portal's own test
  // chooses for itself).
  qputenv(kFileDialogVariable, "qt");
  QApplication application(argc, argv);
  // The test programs are not in the programs' folder: the build's module.
  SetProgramExportModule(DASEL_EXPORT_MODULE);
  const int status = RUN_ALL_TESTS();
  // A filter that selects nothing (a test renamed, a suite misspelt in a
  // CTest entry) has tested nothing: that is a failure, not a pass.
  if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "no test matches the filter \"%s\": nothing was tested\n",
                 GTEST_FLAG_GET(filter).c_str());
    return 1;
  }
  return status;
}
