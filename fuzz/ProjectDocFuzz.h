#pragma once
// The whole project file as opening reads it: header, version rules, the
// tree and its check, the embedded backups. What loads must save and load
// back to the same file; a failed load leaves nothing behind (leaks are
// findings). Messages a user would see go to a silent message box.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "framework/model/ProjectFile.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/UiInterfaces.h"
#include "fuzz/FuzzSupport.h"

namespace kvfuzz {

class SilentMessageBox : public IMessageBoxService {
 public:
  int MessageBox(const CString&, const CString&, UINT nType, UINT) override {
    return (nType & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
  }
};

inline void InitProjectDocFuzz() {
  static const bool init = [] {
    ::setenv("XDG_STATE_HOME", ScratchFolder().c_str(), 1);
    static SilentMessageBox box;
    SetMessageBoxService(&box);
    return true;
  }();
  (void)init;
}

// store(doc) gives the saved form of a loaded document. A date that does not
// read is not written, and a missing date reads as today, so the first save
// may still change on the next load; from the second save on the file must
// stay the same.
template <class Store>
void CheckProjectDocRoundTrip(ProjectFileForm form, const uint8_t* data, size_t size, Store store) {
  InitProjectDocFuzz();
  auto pDoc = LoadProjectDocumentFromBytes(form, data, size);
  if (!pDoc) return;
  KVFUZZ_CHECK(IsLoadableProjectTree(pDoc->GetProjektRoot()));
  auto saved = store(*pDoc);
  for (int round = 0; round < 2; ++round) {
    auto pAgain = LoadProjectDocumentFromBytes(form, saved.data(), saved.size());
    KVFUZZ_CHECK(pAgain != nullptr);
    auto next = store(*pAgain);
    if (round == 1 && next != saved && Verbose()) {
      std::fprintf(stderr, "save:\n%.*s\nsaved again:\n%.*s\n", static_cast<int>(saved.size()),
                   reinterpret_cast<const char*>(saved.data()), static_cast<int>(next.size()),
                   reinterpret_cast<const char*>(next.data()));
    }
    KVFUZZ_CHECK(round == 0 || next == saved);
    saved = std::move(next);
  }
}

}  // namespace kvfuzz
