#pragma once
// The toolkit's file and folder choosers, as the program opens them.
//
// GTK's chooser removes its timers and signal connections (the check of a
// typed name 200 ms after its name field changed, the folder listing's) only
// when it is freed, not when it is destroyed. Its query of the folder it was
// opened in holds it until the answer comes, so a chooser closed at once, or
// never shown, outlives its destruction, and those timers and the listing
// then reach the destroyed chooser: a run of Gtk-CRITICALs on the standard
// error. These choosers are destroyed only once that first query has
// answered (within a bound), so the chooser is freed with its destruction,
// and the timers it still has armed then run first, while it is whole.
#include <wx/dirdlg.h>
#include <wx/filedlg.h>

#include <utility>

// The GTK file chooser widget inside a chooser dialog's widget, or null.
void* FindFileChooserWidget(void* pDialogWidget);

// Notes when the file chooser inside a dialog's widget has taken the folder
// it was asked for; Settle() waits for that.
class CChooserFolderWatch {
 public:
  CChooserFolderWatch() = default;
  CChooserFolderWatch(const CChooserFolderWatch&) = delete;
  CChooserFolderWatch& operator=(const CChooserFolderWatch&) = delete;
  ~CChooserFolderWatch();
  void Watch(void* pDialogWidget);
  // Runs the event loop until the folder has come, two seconds at most, then
  // the chooser's own timers that are still armed.
  void Settle();
  bool FolderCame() const { return m_bFolderCame; }

 private:
  static void OnFolderChanged(void* pChooser, void* pWatch);
  void* m_pChooser = nullptr;
  unsigned long m_nHandler = 0;
  bool m_bFolderCame = false;
};

template <class Base>
class CSettledChooser : public Base {
 public:
  template <class... Args>
  explicit CSettledChooser(Args&&... args) : Base(std::forward<Args>(args)...) {
    m_watch.Watch(this->GetHandle());
  }
  ~CSettledChooser() override { m_watch.Settle(); }

 private:
  CChooserFolderWatch m_watch;
};

using CFileChooserDialog = CSettledChooser<wxFileDialog>;
using CFolderChooserDialog = CSettledChooser<wxDirDialog>;
