/*
 * Sets up the picture list and menus that the shell's views share. InitImageListAndMenus loads
 * three pictures into one image list, keeps the index of each in a global, then hands the list and
 * the menu loader to the framework and installs the deletion job. The main frame pointer and the
 * pending card job only get their empty values here.
 */
#include "app/ShellGlobals.h"

#include <wx/bitmap.h>
#include <wx/image.h>

#include "framework/model/UiInterfaces.h"
#include "framework/ui/ImageList.h"
#include "framework/ui/WxText.h"
#include "framework/util/JobList.h"
#include "framework/util/ProgramFolders.h"
#include "resources/ResourceIds.h"
#include "resources/ResourceImages.h"

CMainFrame* g_pMainFrame = nullptr;
int g_nPendingCardJob = -1;
CApplicationImageList* g_pApplicationImageList = nullptr;
int g_nRootImage = 0;
int g_nFolderImage = 0;
int g_nEntryImage = 0;

namespace {

CApplicationImageList& TheImageList() {
  static CApplicationImageList* list = new CApplicationImageList;  // lives until exit, like the toolkit's windows
  return *list;
}

// The 16 x 16 picture of a bitmap resource, with its mask colour as the
// mask; a white square when its file cannot be read, so indices stay right.
wxBitmap LoadBitmap16(UINT nID) {
  wxImage image;
  const CString path = FindProgramFile(GetImageFileName(nID, 16));
  // wxImage reads PNG only once a handler is registered; the check keeps repeated calls from
  // adding a second one.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  // A picture of another size, say 24 x 24, is also replaced, since the list holds 16 x 16
  // pictures.
  if (!image.LoadFile(ToWx(path), wxBITMAP_TYPE_PNG) || image.GetWidth() != 16 || image.GetHeight() != 16) {
    image.Create(16, 16);
    image.SetRGB(wxRect(0, 0, 16, 16), 255, 255, 255);
  }
  wxBitmap bitmap(image);
  if (const ImageResource* res = FindImageResource(nID); res && res->kind == ImageKind::Bitmap)
    bitmap.SetMask(
        new wxMask(bitmap, wxColour(GetRValue(res->clrMask), GetGValue(res->clrMask), GetBValue(res->clrMask))));
  return bitmap;
}

}  // namespace

void InitImageListAndMenus() {
  static bool s_bCreated = false;
  g_pApplicationImageList = &TheImageList();
  if (!s_bCreated) {
    s_bCreated = true;
    // The 8 is the initial room, not a limit.
    g_pApplicationImageList->Create(16, 16, true, 8);
    g_nRootImage = g_pApplicationImageList->Add(LoadBitmap16(IDB_PROJEKTROOT));
    g_nFolderImage = g_pApplicationImageList->Add(LoadBitmap16(IDB_ORDNER));
    g_nEntryImage = g_pApplicationImageList->Add(LoadBitmap16(IDB_EINTRAG));
  }
  SetApplicationWxImageList(g_pApplicationImageList);
  InstallDeleteJob();
  SetMenuResourceLoader(&LoadMenuFromResources);
}
