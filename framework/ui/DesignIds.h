#pragma once
// The program keeps its design ids (commands, controls, windows, menus,
// dialogs, registered names from 0xC000) everywhere in its own code. The
// toolkit refuses window and menu ids of 32767 and above and reserves a band
// for its stock ids, so this one table gives every design id a toolkit id and
// maps back. The answer for a design id never changes within the process.
//
// - IDOK, IDCANCEL, IDYES, IDNO, IDHELP map to the toolkit's stock ids, so
//   that its dialogs treat them as it treats its own buttons;
// - the static id (-1 as UINT, also 0xFFFF) maps to "any id" and has no way back;
// - ids that the toolkit takes as they are keep their number;
// - every other id gets the next free id of a band that no kept id can reach.
// Any thread may use the table.
#include <vector>

#include "platform/mfc/AfxTypes.h"

inline constexpr UINT IDC_STATIC = static_cast<UINT>(-1);
#ifndef IDHELP
#define IDHELP 9
#endif

// The toolkit id of a design id (allocated on first use).
int WxIdFromDesign(UINT nDesignId);
// The design id of a toolkit id; 0 for an id no design id maps to.
UINT DesignIdFromWx(int nWxId);
// TRUE when the design id keeps its own number in the toolkit.
BOOL IsDesignIdKept(UINT nDesignId);

// The band from which ids are allocated, for tests.
inline constexpr int kFirstAllocatedWxId = 20000;
inline constexpr int kLastAllocatedWxId = 32766;
