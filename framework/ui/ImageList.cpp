/*
 * Holds one shared picture list pointer; replacing it deletes nothing.
 */
#include "framework/ui/ImageList.h"

namespace {
wxImageList* g_pImages = nullptr;
}

wxImageList* GetApplicationWxImageList() { return g_pImages; }
void SetApplicationWxImageList(wxImageList* pImages) { g_pImages = pImages; }
