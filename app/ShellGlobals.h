#pragma once
// Process-wide values of the shell that the views, forms and pages read: the
// main frame, the one image list of the project tree's pictures and the
// context menus of its entries. The help topic and the product name are
// shared with the framework's views (framework/ui/UiGlobals.h).
#include <wx/imaglist.h>

#include "framework/ui/UiGlobals.h"

class CMainFrame;

// The program's one main frame; null before it exists and after it is gone.
extern CMainFrame* g_pMainFrame;

// The backup whose card the overview brings into sight at its next status
// update (a click on the backup's notification); -1: none.
extern int g_nPendingCardJob;

// The image list of the project tree: 16 x 16 pictures of the project root,
// a folder and an entry (bitmaps 200, 201, 202, white transparent).
class CApplicationImageList : public wxImageList {
 public:
  CApplicationImageList() = default;
};
extern CApplicationImageList* g_pApplicationImageList;
extern int g_nRootImage;
extern int g_nFolderImage;
extern int g_nEntryImage;

// Builds the image list once, queues the deferred deletion job and makes the
// entries' context menus (3101 to 3103) come from the active language's
// resources, so that they follow every language switch. A second call adds
// no pictures.
void InitImageListAndMenus();
