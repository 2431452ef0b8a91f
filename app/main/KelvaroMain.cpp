// The program's entry. Switches that need no window are handled before the
// toolkit starts, so they also work without a display.
#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <clocale>

#include "app/KelvaroApp.h"
#include "app/SelfTest.h"
#include "framework/util/CommandLine.h"
#include "framework/util/ProgramFolders.h"
#include "framework/util/ProgramLog.h"

int main(int argc, char** argv) {
  // Numbers are read and written with '.', whatever the user's locale; the
  // user's conventions are looked up where numbers are shown.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  SetCommandLineArguments(argc, argv);
  // The settings path and the box titles depend on the name, so it never
  // follows the executable's file name.
  SetApplicationName(L"Kelvaro");
  NOUPDATE = HasCommandLineSwitch(L"NOUPDATE");
  LOG = HasCommandLineSwitch(L"LOG");
  if (LOG) DeleteOldLogFile();
  WriteLog(L"Start Kelvaro");
  // The self-test needs no window; its exit code is the number of failed
  // checks, kept below 256 so that many failures never read as success.
  if (HasCommandLineSwitch(L"SELFTEST")) return std::min(RunSelfTest(), 255);
  wxApp::SetInstance(new CKelvaroApp);
  // A start-up that failed (the toolkit's -1) exits with 1.
  return wxEntry(argc, argv) == 0 ? 0 : 1;
}
