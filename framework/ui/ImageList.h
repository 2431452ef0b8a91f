#pragma once
// The one image list of 16 x 16 pictures that the project tree shows for its
// entries. The shell builds it at start (InitImageListAndMenus) and hands it
// over here, so the framework's views find it without knowing the shell.
class wxImageList;

// Not owned; null before the shell set it.
wxImageList* GetApplicationWxImageList();
void SetApplicationWxImageList(wxImageList* pImages);
