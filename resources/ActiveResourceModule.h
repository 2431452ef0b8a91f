#pragma once
// The process-wide active resource module: the German resources compiled
// into the program, or a module loaded from a file (the English one lies under
// language/ beside the program). Every text lookup reads the choice at the
// moment of the call, so a language switch takes effect with the next lookup.
//
// The choice is one atomic shared pointer: switching never waits for readers,
// and a module that is switched away from lives on until the last lookup that
// still holds it has finished.
//
// IsGermanUI and LoadResString live here rather than in framework/util so that
// the engine, which words its texts with IsGermanUI, can reach them.
#include <memory>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "resources/ResourceModule.h"

// The English module's file, relative to the program's folder.
inline constexpr wchar_t kEnglishResourceFile[] = L"language/english.res";

// The text that tells the German resources from any other: it reads
// "Datumsformat" in the German table only.
inline constexpr UINT kLanguageMarkerStringId = 19077;

// The German resources compiled into the program (never null).
std::shared_ptr<const CResourceModule> GetGermanResourceModule();

// The module lookups read now (never null; the German one until another is set).
std::shared_ptr<const CResourceModule> GetActiveResourceModule();

// Makes the module active; null makes the German module active.
void SetActiveResourceModule(std::shared_ptr<const CResourceModule> pModule);

// Loads a module file and makes it active. When it cannot be loaded the German
// module becomes active instead, *pError (when given) says why, and the result
// is FALSE.
BOOL ActivateResourceModuleFile(const CString& path, CString* pError = nullptr);

// The text of that number in the active module; empty when it has none.
CString LoadResString(UINT nID);

// Copies of the active module's dialog template, menu or accelerator table of
// that number; FALSE (and the target untouched) when it has none. Copies, so
// that a language switch during their use cannot pull them away.
BOOL LoadDialogTemplate(UINT nID, DialogTemplate& rTemplate);
BOOL LoadMenuTemplate(UINT nID, MenuTemplate& rMenu);
BOOL LoadAcceleratorTable(UINT nID, AcceleratorTable& rTable);

// TRUE exactly when text 19077 of the active module reads "Datumsformat".
// Nothing is cached.
BOOL IsGermanUI();
