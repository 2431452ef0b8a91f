#include "resources/ActiveResourceModule.h"

#include <atomic>
#include <cstdio>
#include <string_view>

// Generated at build time from the German resource files (strings, menus,
// dialogs), joined into one text.
extern const unsigned char g_kvGermanResources[];
extern const std::size_t g_kvGermanResourcesSize;

namespace {

using ModulePtr = std::shared_ptr<const CResourceModule>;

// Both live until the process ends (never destroyed), so a text looked up by
// another static object's destructor still finds them.
std::atomic<ModulePtr>& ActiveSlot() {
  static auto* slot = new std::atomic<ModulePtr>();
  return *slot;
}

ModulePtr BuildGerman() {
  auto module = std::make_shared<CResourceModule>();
  const std::string_view text(reinterpret_cast<const char*>(g_kvGermanResources), g_kvGermanResourcesSize);
  if (!module->LoadFromText(text, CString(L"german.res"), nullptr)) {
    // Only a broken build gets here (the tests parse every source file); the
    // program then runs without resources rather than not at all.
    std::fputs("Kelvaro: the built-in resources are malformed\n", stderr);
  }
  return module;
}

}  // namespace

std::shared_ptr<const CResourceModule> GetGermanResourceModule() {
  static const auto* german = new ModulePtr(BuildGerman());
  return *german;
}

std::shared_ptr<const CResourceModule> GetActiveResourceModule() {
  ModulePtr active = ActiveSlot().load(std::memory_order_acquire);
  return active ? active : GetGermanResourceModule();
}

void SetActiveResourceModule(std::shared_ptr<const CResourceModule> pModule) {
  ActiveSlot().store(std::move(pModule), std::memory_order_release);
}

BOOL ActivateResourceModuleFile(const CString& path, CString* pError) {
  auto module = std::make_shared<CResourceModule>();
  if (!module->LoadFromFile(path, pError)) {
    SetActiveResourceModule(nullptr);
    return FALSE;
  }
  SetActiveResourceModule(std::move(module));
  return TRUE;
}

CString LoadResString(UINT nID) {
  const ModulePtr module = GetActiveResourceModule();
  const CString* text = module->FindString(nID);
  return text ? *text : CString();
}

BOOL IsGermanUI() {
  const ModulePtr module = GetActiveResourceModule();
  const CString* text = module->FindString(kLanguageMarkerStringId);
  return text && *text == L"Datumsformat" ? TRUE : FALSE;
}

namespace {

template <class T, class Find>
BOOL CopyFromActive(UINT nID, T& target, Find find) {
  const ModulePtr module = GetActiveResourceModule();
  const T* found = find(*module, nID);
  if (!found) return FALSE;
  target = *found;
  return TRUE;
}

}  // namespace

BOOL LoadDialogTemplate(UINT nID, DialogTemplate& rTemplate) {
  return CopyFromActive(nID, rTemplate, [](const CResourceModule& m, UINT id) { return m.FindDialog(id); });
}

BOOL LoadMenuTemplate(UINT nID, MenuTemplate& rMenu) {
  return CopyFromActive(nID, rMenu, [](const CResourceModule& m, UINT id) { return m.FindMenu(id); });
}

BOOL LoadAcceleratorTable(UINT nID, AcceleratorTable& rTable) {
  return CopyFromActive(nID, rTable, [](const CResourceModule& m, UINT id) { return m.FindAccelerators(id); });
}
