// The two-way state file ("VELMSYNC1", the root lines and one line per
// entry). Input: the file's bytes. A file that loads must save and load back
// to the same state, with the same roots.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/SyncState.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::wstring path = kvfuzz::ScratchPath("state.sync");
  static const std::wstring copy = kvfuzz::ScratchPath("copy.sync");
  kvfuzz::WriteFileBytes(path, data, size);

  velm::SyncState state;
  const bool ok = velm::LoadSyncState(path, state, 100000);
  if (!ok) {
    KVFUZZ_CHECK(state.empty());
    return 0;
  }
  for (const auto& [key, entry] : state) KVFUZZ_CHECK(!key.empty());

  KVFUZZ_CHECK(velm::SaveSyncState(copy, state));
  velm::SyncState again;
  KVFUZZ_CHECK(velm::LoadSyncState(copy, again, 100000));
  KVFUZZ_CHECK(again == state);
  return 0;
}
