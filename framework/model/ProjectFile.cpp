/*
 * Checks the shape of loaded project trees and loads a project into a fresh document. Both checks
 * share one iterative walk and stop it early through their callbacks; the loaders return the
 * document only when its own load method succeeds, and null otherwise.
 */
#include "framework/model/ProjectFile.h"

#include <utility>
#include <vector>

#include "framework/model/Eintrag.h"
#include "framework/model/Ordner.h"
#include "framework/model/TreeEntry.h"
#include "platform/mfc/Collections.h"

namespace {

// Walks the tree below pRoot without recursion (a loaded tree may be deep);
// fn gets each node and its level and returns false to stop the walk.
template <class Fn>
void WalkBelow(CTreeEntry* pRoot, Fn fn) {
  if (!pRoot) return;
  std::vector<std::pair<CTreeEntry*, int>> pending{{pRoot, 0}};
  while (!pending.empty()) {
    // Copied out first, because pop_back destroys the element. Taking from the back means that the
    // last child's subtree is visited first, so callers must not rely on tree order.
    auto [pNode, nLevel] = pending.back();
    pending.pop_back();
    for (int i = 0; i < CTreeEntry::kMaxChildArrays; ++i) {
      CObArray* pArray = pNode->GetChildArrayAt(i);
      if (!pArray) continue;
      for (CObject* pObject : *pArray) {
        auto* pChild = DYNAMIC_DOWNCAST(CTreeEntry, pObject);
        // Called before the null test on pChild, so that the callback also sees null objects and
        // ones that are not tree entries.
        if (!fn(pObject, pChild, nLevel + 1)) return;
        if (pChild) pending.emplace_back(pChild, nLevel + 1);
      }
    }
  }
}

}  // namespace

int ProjectTreeDepth(CTreeEntry* pRoot) {
  int nDepth = 0;
  WalkBelow(pRoot, [&](CObject*, CTreeEntry*, int nLevel) {
    if (nLevel > nDepth) nDepth = nLevel;
    // A tree 100 levels deep returns 65: the walk ends at the first node beyond the limit of 64.
    return nDepth <= kMaxProjectNesting;
  });
  return nDepth;
}

BOOL IsLoadableProjectTree(CTreeEntry* pRoot) {
  BOOL bOk = TRUE;
  WalkBelow(pRoot, [&](CObject* pObject, CTreeEntry*, int nLevel) {
    const CRuntimeClass* pClass = pObject ? pObject->GetRuntimeClass() : nullptr;
    // Comparing the class pointers exactly also rejects derived classes, and a null object fails
    // because its class is null. Level 64 passes, level 65 does not.
    if (nLevel > kMaxProjectNesting || (pClass != RUNTIME_CLASS(COrdner) && pClass != RUNTIME_CLASS(CEintrag)))
      bOk = FALSE;
    return bOk != FALSE;
  });
  return bOk;
}

std::unique_ptr<CProjektDokument> LoadProjectDocumentFromBytes(ProjectFileForm form, const void* pData,
                                                               std::size_t nSize, const CString& strName) {
  auto pDocument = std::make_unique<CProjektDokument>();
  const BOOL bLoaded = form == ProjectFileForm::Xml ? pDocument->LoadXmlProjectBytes(pData, nSize, strName)
                                                    : pDocument->LoadBinaryProjectBytes(pData, nSize, strName);
  if (!bLoaded) pDocument.reset();
  return pDocument;
}

std::unique_ptr<CProjektDokument> LoadProjectDocumentFromFile(const CString& strPath) {
  auto pDocument = std::make_unique<CProjektDokument>();
  if (!pDocument->OnOpenDocument(strPath)) pDocument.reset();
  return pDocument;
}
