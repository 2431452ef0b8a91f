#pragma once
// The five navigation pages that the top-level folders of a project stand
// for: their kinds 1 to 5, the titles a new project gives them, the short
// labels older projects used, the page view classes that show them and their
// descriptions in both languages.
//
// The page views live in the pages layer above the model; the model names
// them by class name, and the user-interface layer creates them by it.
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

inline constexpr int kFirstPageKind = 1;
inline constexpr int kLastPageKind = 5;

struct PageKindInfo {
  int nKind;
  const wchar_t* pszTitle;       // the label a new project gives the page folder
  const wchar_t* pszShortLabel;  // the label of older projects, recognised too
  const char* pszViewClass;      // run-time class name of the page view
  const wchar_t* pszGermanDescription;
  const wchar_t* pszEnglishDescription;
};

// The row of a kind 1 to 5; null for any other value.
const PageKindInfo* GetPageKindInfo(int nKind);

// The kind whose title or short label equals the label as a whole, without
// regard to case; kinds are tried from 1 to 5, the title before the short
// label. 0 when none matches.
int FindPageKindByLabel(const CString& strLabel);

// The class name of the page view of a kind; empty for any other value.
CString GetPageViewClassName(int nKind);

// The page's description in the user-interface language; empty for any other value.
CString GetPageKindDescription(int nKind);
