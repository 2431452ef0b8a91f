#pragma once
// Start and end of the toolkit for the benchmarks that open real windows:
// a plain wxApp (the program's own application object would read the
// user's settings and open its main window), its log on stderr.
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>

namespace kvbench {

// False, after a line on stderr that names the program, when the toolkit
// cannot start (no display).
inline bool StartToolkit(const char* program, char* argv0) {
  wxApp::SetInstance(new wxApp);
  // The program's name alone: its own options are not the toolkit's. The
  // toolkit may keep the array, so it lives as long as the process.
  static char* args[] = {nullptr, nullptr};
  args[0] = argv0;
  int argc = 1;
  if (!wxEntryStart(argc, args) || !wxTheApp || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "%s: the toolkit could not start (is DISPLAY set?)\n", program);
    return false;
  }
  wxLog::SetActiveTarget(new wxLogStderr);
  return true;
}

inline void StopToolkit() {
  wxTheApp->OnExit();
  wxEntryCleanup();
}

}  // namespace kvbench
