/*
 * One fixed table, Images(), answers every query here: FindImageResource scans it by number,
 * GetImageResourceIds lists its numbers in table order, and GetImageFileName picks a path from the
 * entry found. The entries must therefore stand in ascending number order, and their files in
 * ascending size.
 */
#include "resources/ResourceImages.h"

#include "resources/ResourceIds.h"

namespace {

const std::vector<ImageResource>& Images() {
  // Built on first use and never freed, so pointers from FindImageResource stay valid even during
  // program exit.
  static const auto* images = new std::vector<ImageResource>{
      {IDR_MAINFRAME,
       ImageKind::Icon,
       {{16, L"images/kelvaro-16.png"},
        {24, L"images/kelvaro-24.png"},
        {32, L"images/kelvaro-32.png"},
        {48, L"images/kelvaro-48.png"},
        {64, L"images/kelvaro-64.png"},
        {128, L"images/kelvaro-128.png"},
        {256, L"images/kelvaro-256.png"}},
       0},
      {IDB_PROJEKTROOT, ImageKind::Bitmap, {{16, L"images/root.png"}}, RGB(255, 255, 255)},
      {IDB_ORDNER, ImageKind::Bitmap, {{16, L"images/folder.png"}}, RGB(255, 255, 255)},
      {IDB_EINTRAG, ImageKind::Bitmap, {{16, L"images/entry.png"}}, RGB(255, 255, 255)},
  };
  return *images;
}

}  // namespace

const ImageResource* FindImageResource(UINT nID) {
  for (const ImageResource& image : Images()) {
    if (image.nID == nID) return &image;
  }
  return nullptr;
}

std::vector<UINT> GetImageResourceIds() {
  std::vector<UINT> ids;
  for (const ImageResource& image : Images()) ids.push_back(image.nID);
  return ids;
}

CString GetImageFileName(UINT nID, int nSize) {
  const ImageResource* image = FindImageResource(nID);
  if (!image || image->files.empty()) return CString();
  if (nSize > 0) {
    for (const ImageFile& file : image->files) {
      // With the icon's files, 20 picks the 24 pixel one; 300 matches none and falls through to
      // the 256 pixel one.
      if (file.nSize >= nSize) return CString(file.pszPath);
    }
  }
  return CString(image->files.back().pszPath);
}
