#pragma once
// The resources' dialog templates and accelerator tables turned into toolkit
// windows and tables (the model loads its menus from the resources itself). Positions in dialog units are converted
// with the dialog's own font (a horizontal unit is a quarter of its average
// character width, a vertical unit an eighth of its height); controls keep at
// least the height the toolkit needs to show them whole.
#include "framework/model/UiInterfaces.h"
#include "platform/mfc/Geometry.h"

class wxAcceleratorTable;
class wxDialog;
class wxFont;
class wxWindow;
struct DialogTemplate;

// A new dialog window (not shown) with the controls of template nID in the
// active language, owned by pOwner; null when there is no such template.
wxDialog* BuildDialogFromTemplate(UINT nID, wxWindow* pOwner);
// The controls of a template created in an existing window (a form);
// FALSE when there is no such template.
BOOL CreateTemplateControls(UINT nID, wxWindow* pParent);
// Dialog units of the template's font, in pixels of the window.
CRect DialogUnitsToPixels(wxWindow* pWindow, const CRect& rcDialogUnits);
// The font a template asks for (its face when installed, else the default
// face, at its size); the window's own font without DS_SETFONT.
wxFont GetTemplateFont(const DialogTemplate& dlg, wxWindow* pWindow);

// The accelerator table nID of the active language, with design ids mapped
// to toolkit ids; an empty table when there is none.
wxAcceleratorTable LoadAcceleratorsFromResources(UINT nID);
