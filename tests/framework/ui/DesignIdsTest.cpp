/*
 * Checks the two-way mapping between Windows-style design ids and wxWidgets ids. Going to the
 * toolkit and back must return the same design id, and no two design ids may share a toolkit id.
 * The mapping remembers what it has handed out, so an allocated toolkit id can be turned back only
 * after its design id has been asked for. The last test repeats the check with the ids the
 * resources and the program really use.
 */
#include "framework/ui/DesignIds.h"

#include <gtest/gtest.h>
#include <wx/defs.h>

#include <set>

TEST(DesignIds, StockButtonsMapToTheToolkitsOwnAndBack) {
  const std::pair<UINT, int> stock[] = {
      {IDOK, wxID_OK}, {IDCANCEL, wxID_CANCEL}, {IDYES, wxID_YES}, {IDNO, wxID_NO}, {IDHELP, wxID_HELP}};
  for (auto [design, wx] : stock) {
    EXPECT_EQ(WxIdFromDesign(design), wx) << design;
    EXPECT_EQ(DesignIdFromWx(wx), design) << design;
  }
  // Static controls share one id, -1 or 0xFFFF in 16 bits, so it cannot name a single window and
  // becomes wxID_ANY. In the other direction 0 stands for "no design id".
  EXPECT_EQ(WxIdFromDesign(IDC_STATIC), wxID_ANY);
  EXPECT_EQ(WxIdFromDesign(0xFFFF), wxID_ANY);
  EXPECT_EQ(DesignIdFromWx(wxID_ANY), 0u);
}

TEST(DesignIds, EveryIdMapsIntoTheToolkitsRangeWithoutCollision) {
  // Control ids, ids inside the toolkit's stock band, commands above 32767,
  // the framework's own commands and registered names from 0xC000.
  const UINT ids[] = {3,     1000,  1001,  1002,  4998,  4999,   5000,   5008,   5100,  5999,  6000,
                      19156, 19999, 20000, 20001, 32766, 32767,  32768,  32801,  32901, 32906, 32942,
                      41001, 57600, 57604, 57665, 58112, 0xC000, 0xC001, 0xC0FF, 0xFFFE};
  std::set<int> seen;
  for (UINT id : ids) {
    const int wx = WxIdFromDesign(id);
    EXPECT_GT(wx, 0) << id;
    EXPECT_LT(wx, 32767) << id;
    // An id left in this band would be taken for a stock command; 5000, for instance, is the
    // toolkit's own wxID_OPEN.
    EXPECT_FALSE(wx >= wxID_LOWEST && wx <= wxID_HIGHEST) << id << " fell into the stock band";
    EXPECT_TRUE(seen.insert(wx).second) << id << " collides";
    EXPECT_EQ(DesignIdFromWx(wx), id);
    // Allocation must happen once per id, or a handler bound later would listen to another id than
    // the window has.
    EXPECT_EQ(WxIdFromDesign(id), wx) << "a second call gives another id";
  }
}

TEST(DesignIds, KeptAndAllocatedBandsDoNotMeet) {
  // 19999 and 20000 sit on either side of the upper border; 5000 is excluded although it lies
  // between kept ids.
  EXPECT_TRUE(IsDesignIdKept(1000));
  EXPECT_TRUE(IsDesignIdKept(19999));
  EXPECT_FALSE(IsDesignIdKept(5000));
  EXPECT_FALSE(IsDesignIdKept(20000));
  EXPECT_FALSE(IsDesignIdKept(32801));
  // An allocated toolkit id that no design id asked for maps to nothing.
  EXPECT_EQ(DesignIdFromWx(kLastAllocatedWxId), 0u);
}

#include <functional>

#include "framework/ui/HeaderLayout.h"
#include "framework/ui/NavigationColumn.h"
#include "framework/ui/UiGlobals.h"
#include "resources/ActiveResourceModule.h"
#include "resources/ResourceModule.h"
#include "resources/ResourceIds.h"
#include "resources/ResourceTemplates.h"

// Every id the resources (dialog controls, menu commands, accelerators, in
// both languages) and the program's own tables use maps into the toolkit's
// range and back, and no two map to one toolkit id.
TEST(DesignIds, EveryIdOfTheResourcesAndTheCodeMapsWithoutCollision) {
  // A set, because both languages and many dialogs repeat the same ids; each number is then
  // checked once.
  std::set<UINT> ids;
  auto collect = [&](const CResourceModule& module) {
    for (UINT d : module.GetDialogIds()) {
      ids.insert(d);
      for (const DialogControl& c : module.FindDialog(d)->controls)
        if (c.nID != static_cast<UINT>(kStaticControlId)) ids.insert(c.nID);
    }
    // A std::function, since the lambda calls itself by name to descend into submenus.
    std::function<void(const std::vector<MenuTemplateItem>&)> walk = [&](const std::vector<MenuTemplateItem>& items) {
      for (const MenuTemplateItem& item : items) {
        // Separators and submenu headings are passed over; only commands contribute an id.
        if (item.kind == MenuItemKind::Command) ids.insert(item.nCommandId);
        walk(item.items);
      }
    };
    for (UINT m : module.GetMenuIds()) {
      ids.insert(m);
      walk(module.FindMenu(m)->items);
    }
    for (UINT a : module.GetAcceleratorIds())
      for (const AcceleratorEntry& e : module.FindAccelerators(a)->entries) ids.insert(e.nCommandId);
  };
  collect(*GetGermanResourceModule());
  CResourceModule english;
  CString error;
  // Needs the English resources already built in the binary directory. The test stops here
  // otherwise, as half the ids would prove too little.
  ASSERT_TRUE(english.LoadFromFile(CString((std::string(KV_BINARY_DIR) + "/language/english.res").c_str()), &error))
      << error.GetString();
  collect(english);
  // Counted before the program's own ids are added, so resources that load but yield next to
  // nothing cannot pass unnoticed.
  ASSERT_GT(ids.size(), 50u);
  // The program's own commands and windows beside the resources.
  for (UINT id : {ID_KV_NEW_PROJECT,
                  ID_KV_OPEN_PROJECT,
                  ID_KV_SAVE_PROJECT,
                  ID_KV_SAVE_PROJECT_AS,
                  ID_KV_OPEN_SAMPLE,
                  ID_KV_GUIDED_TOUR,
                  ID_KV_LOOK_LIGHT,
                  ID_KV_LOOK_CARBON,
                  ID_KV_GENERAL_SETTINGS,
                  ID_KV_RESET_SETTINGS,
                  ID_KV_LANGUAGE_GERMAN,
                  ID_KV_LANGUAGE_ENGLISH,
                  ID_KV_HELP,
                  ID_KV_WEBSITE,
                  WM_SELECT_NAV_PAGE,
                  58112u,
                  58113u,
                  WM_TANNFELD_MODIFIED,
                  WM_TANNFELD_SCROLLLEFT,
                  WM_TANNFELD_MARKEDTREEENTRYCHANGED,
                  9999u})
    ids.insert(id);
  std::map<int, UINT> seen;
  for (UINT id : ids) {
    const int wx = WxIdFromDesign(id);
    ASSERT_GT(wx, 0) << id;
    EXPECT_LT(wx, 32767) << id;
    // emplace leaves an existing entry alone, so on a collision it->second is the id that came
    // first and the message can name both.
    auto [it, fresh] = seen.emplace(wx, id);
    EXPECT_TRUE(fresh) << id << " and " << it->second << " share toolkit id " << wx;
    EXPECT_EQ(DesignIdFromWx(wx), id);
  }
}
