#pragma once
// Shared pieces of both project file forms: their limits, the check of a
// loaded tree, and loading into a fresh document from bytes or a path (for
// tools and fuzzing, which want a whole load without a user interface).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/model/ProjektDokument.h"
#include "platform/mfc/CString.h"

class CTreeEntry;

// The magic at the start of a binary project file, compared exactly.
inline constexpr wchar_t kProjectFileMagic[] = L"KELVARO_DOC";
// The extension of the XML form.
inline constexpr wchar_t kXmlProjectExtension[] = L".xkvlprj";

// Deepest tree below the root that a project file may hold: a folder or
// entry directly under the root is at level 1. The XML parser refuses
// elements nested 100 deep, so a deeper tree could be saved but never opened
// again; both forms keep to one bound for loading and saving alike.
inline constexpr int kMaxProjectNesting = 64;
// Largest project file read, in either form: a project of many thousand
// entries and the most backups a project holds stays far below it. A larger
// file is refused before a byte of it is read.
inline constexpr std::uint64_t kMaxProjectFileBytes = 64ull * 1024 * 1024;
// Most tags ('<') an XML project file may hold: a loaded entry costs some
// 700 bytes however short its element, so that a file of tiny elements
// within the size limit would still take gigabytes. A real project of a
// hundred thousand entries stays below it.
inline constexpr std::size_t kMaxXmlProjectElements = 300000;

// The depth of the deepest folder or entry below pRoot (0 without any).
// Stops counting beyond kMaxProjectNesting + 1.
int ProjectTreeDepth(CTreeEntry* pRoot);
// TRUE when every node below pRoot is a folder or an entry (exactly those
// classes, not another tree entry, not a second project root) and the tree
// is no deeper than kMaxProjectNesting.
BOOL IsLoadableProjectTree(CTreeEntry* pRoot);

enum class ProjectFileForm { Binary, Xml };

// A new project document holding what the bytes load to, or null when they
// do not load (the messages a user would see go to the message-box service,
// or to the program log without one). strName stands for the file in them.
std::unique_ptr<CProjektDokument> LoadProjectDocumentFromBytes(ProjectFileForm form, const void* pData,
                                                               std::size_t nSize,
                                                               const CString& strName = CString(L"<memory>"));
// The same for a file, the form chosen by its extension as opening does; the
// document carries the path.
std::unique_ptr<CProjektDokument> LoadProjectDocumentFromFile(const CString& strPath);
