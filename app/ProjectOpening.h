#pragma once
// A project file being opened, marked in the settings before it is read and
// cleared once the open has ended, either way: a start after an open that
// never ended (killed, or the machine's memory gone) finds the mark and
// does not open that file again by itself. While the mark is set, SIGTERM
// ends the program at once: the main loop, which answers it otherwise, does
// not run during a load, and nothing of the file read so far is to be kept.
#include "platform/mfc/CString.h"

inline constexpr wchar_t kOpeningSection[] = L"Start";
inline constexpr wchar_t kOpeningEntry[] = L"OpeningProject";

class CProjectOpening {
 public:
  explicit CProjectOpening(const CString& strPath);
  ~CProjectOpening();
  CProjectOpening(const CProjectOpening&) = delete;
  CProjectOpening& operator=(const CProjectOpening&) = delete;

  // The file whose open did not end in an earlier run; empty when none.
  static CString Unfinished();
  // Clears the mark.
  static void Forget();

  // A dialog (a message about the file being opened) runs the main loop,
  // which answers SIGTERM in order, saving the window's layout: while one is
  // open, SIGTERM is left to it.
  static void DialogOpened();
  static void DialogClosed();
};
