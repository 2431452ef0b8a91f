// The settings JSON import. Input: the bytes of a settings file, imported
// into a store that already holds settings. A refused file must leave the
// store exactly as it was and say why; an accepted one must export to a file
// that imports again and exports to the same bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/SettingsJson.h"
#include "framework/ui/WinApp.h"
#include "framework/util/Registry.h"
#include "fuzz/FuzzSupport.h"
#include "platform/os/Encoding.h"
#include "platform/os/Files.h"
#include "platform/os/SettingsStore.h"

namespace {

using kv::os::NamedSetting;
using kv::os::SettingsStore;
using kv::os::SettingValue;

// FreshStore seeds below this key, and the import and export work on the same key.
constexpr const wchar_t* kApp = L"Software\\Kelvaro\\Kelvaro";

// The two vectors run in parallel: values[i] belongs to keys[i]. Equality compares them in order,
// so a changed listing order counts as a difference too.
struct Tree {
  std::vector<std::wstring> keys;
  std::vector<std::vector<NamedSetting>> values;
  bool operator==(const Tree&) const = default;
};

// Records a key before its subkeys. The root's path is empty, so its children get no leading
// backslash: "Software" first, then "Software\Kelvaro". A listing that fails ends the run.
void Walk(const SettingsStore& store, const std::wstring& keyPath, Tree& tree) {
  std::vector<NamedSetting> values;
  std::vector<std::wstring> subkeys;
  KVFUZZ_CHECK(store.ListValues(keyPath, values) && store.ListSubkeys(keyPath, subkeys));
  tree.keys.push_back(keyPath);
  tree.values.push_back(values);
  for (const std::wstring& name : subkeys) Walk(store, keyPath.empty() ? name : keyPath + L"\\" + name, tree);
}

// Reads through a store object of its own instead of the open application key, so the result shows
// what has reached the file.
Tree Dump(const std::wstring& path) {
  SettingsStore store(path);
  Tree tree;
  Walk(store, L"", tree);
  return tree;
}

// Deletes the file first, so that nothing imported from an earlier input remains. The seed has
// number, text and binary values at different depths, giving a refused import something of each to
// damage.
void FreshStore(const std::wstring& path) {
  ::unlink(kv::os::WideToBytes(path).c_str());
  SettingsStore store(path);
  const std::wstring app = kApp;
  KVFUZZ_CHECK(store.SetValue(app + L"\\Settings", L"ApplicationLook", SettingValue::Dword(32902)));
  KVFUZZ_CHECK(store.SetValue(app + L"\\Settings\\Old", L"v", SettingValue::String(L"alt")));
  KVFUZZ_CHECK(store.SetValue(app + L"\\Settings\\WindowPlacement", L"r", SettingValue::Binary({1, 2})));
  KVFUZZ_CHECK(store.SetValue(app + L"\\COptions", L"Sprache", SettingValue::Dword(1)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::wstring storePath = kvfuzz::ScratchPath("registry.txt");
  static const std::wstring inPath = kvfuzz::ScratchPath("in.json");
  static const std::wstring outPath = kvfuzz::ScratchPath("out.json");
  static const std::wstring againPath = kvfuzz::ScratchPath("again.json");
  static CWinApp app;
  // The registry file is set for the whole process, so this happens once, before any key is
  // opened.
  static const bool once = [] {
    app.SetRegistryKey(L"Kelvaro");
    SetRegistryFile(CString(storePath));
    return true;
  }();
  (void)once;

  FreshStore(storePath);
  kvfuzz::WriteFileBytes(inPath, data, size);
  // Taken before the key is opened, so a refused import is compared with the store just as it was
  // seeded.
  const Tree before = Dump(storePath);
  CRegistryKey appKey;
  KVFUZZ_CHECK(appKey.Open(kApp, CString(), TRUE) == 0);
  CString error;
  if (!ImportSettingsJson(CString(inPath), &appKey, TRUE, &error)) {
    KVFUZZ_CHECK(!error.IsEmpty());
    KVFUZZ_CHECK(Dump(storePath) == before);
    return 0;
  }
  KVFUZZ_CHECK(ExportSettingsJson(CString(outPath), &appKey, &error));
  std::string first;
  KVFUZZ_CHECK(kv::os::ReadWholeFile(outPath, first));
  // The state after the first import is the reference: importing the program's own export over it
  // must change nothing.
  const Tree imported = Dump(storePath);
  KVFUZZ_CHECK(ImportSettingsJson(CString(outPath), &appKey, TRUE, &error));
  KVFUZZ_CHECK(Dump(storePath) == imported);
  KVFUZZ_CHECK(ExportSettingsJson(CString(againPath), &appKey, &error));
  std::string second;
  KVFUZZ_CHECK(kv::os::ReadWholeFile(againPath, second));
  // Compares bytes, so the export must also order and format equal settings the same way each
  // time.
  KVFUZZ_CHECK(first == second);
  return 0;
}
