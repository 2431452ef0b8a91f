// The binary project file: the root entry with its folders, entries, data
// notes and backup configuration, read as the document reads it (through an
// archive that refuses back references). Input: the archive's bytes. What
// loads must store and load back to the same bytes; a failed load leaves
// nothing behind (leaks are findings).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/model/ProjektRoot.h"
#include "fuzz/FuzzSupport.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/MemFile.h"

namespace {

std::vector<BYTE> Stored(CProjektRoot* root) {
  CMemFile file;
  CArchive ar(&file, CArchive::store);
  ar << root;
  ar.Close();
  return file.GetBytes();
}

CProjektRoot* Load(const BYTE* data, size_t size) {
  CMemFile file(data, size);
  try {
    CArchive ar(&file, CArchive::load);
    ar.SetObjectReferencesAllowed(FALSE);
    try {
      CObject* p = ar.ReadObject(RUNTIME_CLASS(CProjektRoot));
      ar.Close();
      return static_cast<CProjektRoot*>(p);
    } catch (...) {
      ar.Abort();
      throw;
    }
  } catch (CException* e) {
    e->Delete();
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    ::setenv("XDG_STATE_HOME", kvfuzz::ScratchFolder().c_str(), 1);
    return true;
  }();
  (void)init;
  CProjektRoot* root = Load(data, size);
  if (!root) return 0;
  std::vector<BYTE> first;
  try {
    first = Stored(root);
  } catch (CException* e) {
    e->Delete();
    KVFUZZ_CHECK(!"a loaded project cannot be stored");
  }
  CProjektRoot* again = Load(first.data(), first.size());
  KVFUZZ_CHECK(again != nullptr);
  KVFUZZ_CHECK(Stored(again) == first);
  delete again;
  delete root;
  return 0;
}
