#pragma once
// The program's pictures: the program icon (IDR_MAINFRAME) and the 16 x 16
// pictures of the project tree (IDB_PROJEKTROOT, IDB_ORDNER, IDB_EINTRAG).
//
// They are PNG files installed beside the program under images/ (the build
// copies resources/images/ there), not part of a language's resources: a
// picture is the same in every language. Files rather than bytes compiled in,
// because the toolkit and the desktop (the icon theme, the tray) take them as
// files, and the icon at every size would otherwise be held twice. The paths
// are relative to the program's folder; the user-interface layer finds them
// with FindProgramFile and loads them with its PNG reader.
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

enum class ImageKind {
  Icon,    // with an alpha channel, in several sizes
  Bitmap,  // opaque; pixels of the mask colour are transparent
};

struct ImageFile {
  int nSize;               // width and height in pixels
  const wchar_t* pszPath;  // relative to the program's folder, '/'-separated
};

struct ImageResource {
  UINT nID;
  ImageKind kind;
  std::vector<ImageFile> files;  // ascending sizes
  COLORREF clrMask;              // Bitmap: the transparent colour (white); Icon: unused
};

// The picture of that number; null for a number that is no picture.
const ImageResource* FindImageResource(UINT nID);
// Every picture's number, ascending.
std::vector<UINT> GetImageResourceIds();

// The file to show the picture at nSize pixels: the smallest file at least
// that large, else the largest; nSize 0 gives the largest. Empty for a number
// that is no picture.
CString GetImageFileName(UINT nID, int nSize = 0);
