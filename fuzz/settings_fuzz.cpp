// The settings store file (stand-in for the registry). Input: the file's
// bytes. A file that reads must survive a change: the store written back
// holds every key and value it held before.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/os/CaseMap.h"
#include "platform/os/Error.h"
#include "platform/os/SettingsStore.h"

namespace {

using kv::os::NamedSetting;
using kv::os::SettingsStore;

struct Tree {
  std::vector<std::wstring> keys;  // full paths, in listing order
  std::vector<std::vector<NamedSetting>> values;
  bool operator==(const Tree&) const = default;
};

constexpr size_t kMaxWalk = 64;  // every listing reads the whole file again

// False when the store cannot be read.
bool Walk(const SettingsStore& store, const std::wstring& keyPath, Tree& tree) {
  if (tree.keys.size() >= kMaxWalk) return true;
  std::vector<NamedSetting> values;
  std::vector<std::wstring> subkeys;
  if (!store.ListValues(keyPath, values) || !store.ListSubkeys(keyPath, subkeys)) return false;
  tree.keys.push_back(keyPath);
  tree.values.push_back(values);
  for (const std::wstring& name : subkeys) {
    KVFUZZ_CHECK(!name.empty());
    if (!Walk(store, keyPath.empty() ? name : keyPath + L"\\" + name, tree)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::wstring path = kvfuzz::ScratchPath("registry.txt");
  kvfuzz::WriteFileBytes(path, data, size);
  ::unlink(kv::os::WideToBytes(path + L".bad").c_str());

  SettingsStore store(path);
  Tree before;
  if (!Walk(store, L"", before)) {
    KVFUZZ_CHECK(kv::os::GetLastError() == kv::os::kErrBadDb);
    KVFUZZ_CHECK(!store.Problem(false).empty() && !store.Problem(true).empty());
    // A change sets the damaged file aside (unless it is of a newer format)
    // and starts anew; the store then reads.
    if (store.CreateKey(L"FuzzProbe")) {
      Tree after;
      KVFUZZ_CHECK(Walk(store, L"", after));
    }
    return 0;
  }
  if (before.keys.size() >= kMaxWalk) return 0;  // not walked in full

  // A change under the root rewrites the whole file.
  KVFUZZ_CHECK(store.SetValue(L"KvFuzzProbe\\Inner", L"v", kv::os::SettingValue::Dword(7)));
  KVFUZZ_CHECK(store.DeleteKey(L"KvFuzzProbe"));
  Tree after;
  KVFUZZ_CHECK(Walk(store, L"", after));
  // The probe key may have existed before under another spelling; then the
  // comparison would not hold.
  for (const std::wstring& key : before.keys) {
    if (kv::os::ToLower(key.substr(0, key.find(L'\\'))) == L"kvfuzzprobe") return 0;
  }
  KVFUZZ_CHECK(after == before);
  return 0;
}
