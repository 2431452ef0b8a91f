// The program's entry. Switches that need no window are handled before the
// toolkit starts, so they also work without a display.
#include <algorithm>
#include <clocale>
#include <cstdio>

#include "app/SelfTest.h"
#include "framework/util/CommandLine.h"
#include "framework/util/ProgramFolders.h"

int main(int argc, char** argv) {
  // Numbers are read and written with '.', whatever the user's locale; the
  // user's conventions are looked up where numbers are shown.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  SetCommandLineArguments(argc, argv);
  // The settings path and the box titles depend on the name, so it never
  // follows the executable's file name.
  SetApplicationName(L"Kelvaro");
  // The self-test needs no window; its exit code is the number of failed
  // checks, kept below 256 so that many failures never read as success.
  if (HasCommandLineSwitch(L"SELFTEST")) return std::min(RunSelfTest(), 255);
  std::fprintf(stderr, "Kelvaro: the desktop window is not built yet.\n");
  return 1;
}
