// A resource module file (strings, dialogs, menus, accelerator tables), as the
// English module under language/ or one a user put there. Input: the file's
// bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "resources/ResourceModule.h"

namespace {

// Walks the menu depth first and returns the number of items in this list and in the lists below
// it: three items, one of them a popup with two, give 3 + 2 = 5. The size limit is applied to each
// list on its own.
std::size_t CheckMenu(const std::vector<MenuTemplateItem>& items, std::size_t depth) {
  KVFUZZ_CHECK(!items.empty() && items.size() <= CResourceModule::kMaxMenuItems);
  // The top list has depth 1, so kMaxMenuDepth further levels may hang below it.
  KVFUZZ_CHECK(depth <= CResourceModule::kMaxMenuDepth + 1);
  std::size_t count = items.size();
  for (const MenuTemplateItem& item : items) {
    // Being a popup and having children must coincide: an empty popup fails, and so does an item
    // of another kind with children.
    KVFUZZ_CHECK((item.kind == MenuItemKind::Popup) == !item.items.empty());
    if (item.kind == MenuItemKind::Command) KVFUZZ_CHECK(item.nCommandId >= 1 && item.nCommandId <= 65535);
    if (!item.items.empty()) count += CheckMenu(item.items, depth + 1);
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The view carries its length, so zero bytes in the input count as content and no terminator is
  // needed.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CResourceModule module;
  CString error;
  // Something loaded before, which a failed load must leave in place.
  KVFUZZ_CHECK(module.LoadFromText("1\tbefore\n", L"seed", &error));
  const BOOL ok = module.LoadFromText(text, L"fuzz.res", &error);
  if (kvfuzz::Verbose()) std::fprintf(stderr, "%s\n", ok ? "loaded" : "refused");
  if (!ok) {
    // The message must begin with the name given to this load, not with "seed".
    KVFUZZ_CHECK(error.Find(L"fuzz.res") == 0);
    // The count is tested first: if the seed were lost, the check would fail before the pointer
    // for string 1 is followed.
    KVFUZZ_CHECK(module.GetStringIds().size() == 1 && *module.FindString(1) == L"before");
    KVFUZZ_CHECK(module.GetDialogIds().empty() && module.GetMenuIds().empty() && module.GetAcceleratorIds().empty());
    return 0;
  }
  KVFUZZ_CHECK(module.GetDialogIds().size() <= CResourceModule::kMaxDialogs);
  for (UINT id : module.GetDialogIds()) {
    const DialogTemplate& d = *module.FindDialog(id);
    KVFUZZ_CHECK(d.nID == id && d.controls.size() <= CResourceModule::kMaxControls);
    // Exactly one of the two styles must be set; both or neither fails.
    KVFUZZ_CHECK(d.HasStyle(ResStyle::WS_CHILD) != d.HasStyle(ResStyle::WS_POPUP));
    KVFUZZ_CHECK(d.HasStyle(ResStyle::DS_SETFONT) == !d.strFontName.IsEmpty());
    for (const DialogControl& c : d.controls) {
      // Equal edges pass, so a control may have no width or height.
      KVFUZZ_CHECK(c.rect.left <= c.rect.right && c.rect.top <= c.rect.bottom);
      KVFUZZ_CHECK(static_cast<std::size_t>(c.strText.GetLength()) <= CResourceModule::kMaxTextLength);
    }
  }
  for (UINT id : module.GetMenuIds()) CheckMenu(module.FindMenu(id)->items, 1);
  KVFUZZ_CHECK(module.GetAcceleratorIds().size() <= CResourceModule::kMaxAcceleratorTables);
  for (UINT id : module.GetAcceleratorIds()) {
    const AcceleratorTable& t = *module.FindAccelerators(id);
    KVFUZZ_CHECK(!t.entries.empty() && t.entries.size() <= CResourceModule::kMaxAccelerators);
    for (const AcceleratorEntry& e : t.entries) KVFUZZ_CHECK(AcceleratorKeyName(e.nKey) != nullptr);
  }
  return 0;
}
