#pragma once
// What the program's text fields decide without a window: the text a user's
// edit makes, the length limit and its message, which keys call hooks or emit
// signals, where the error tip goes and how a field is coloured. The edit
// controls (EditBase.h) only read these answers and apply them.
#include <cstdint>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Geometry.h"

inline constexpr int kDefaultEditMaxLength = 65535;

// The text with the selection [nSelStart, nSelEnd) replaced by strInsert (the
// ends in either order); a start beyond the text inserts at the end.
CString ReplaceSelection(const CString& strText, int nSelStart, int nSelEnd, const CString& strInsert);

// TRUE when the limit is on (0 or more) and the text is longer.
BOOL IsOverMaxLength(const CString& strText, int nMaxLength);

// A text that an edit made too long, cut back to the limit. What the edit
// inserted is found by comparing the texts before and after it; the cut is
// taken from the end of the inserted part, so text the field held before
// stays whole. Only when that text alone is too long (set by code) is the
// result its first nMaxLength characters. nCaret: where the caret goes, after
// what was kept of the insertion.
struct EditLengthCut {
  CString strText;
  int nCaret = 0;
};
EditLengthCut CutToMaxLength(const CString& strBefore, const CString& strAfter, int nMaxLength);

// "Eingabe mit maximal %d Zeichen" with the limit filled in.
CString FormatMaxLengthMessage(int nMaxLength);

// Decides when an over-length input opens the message. A burst (a paste, a
// held key, quick typing) is one message: none opens while the message is
// up, nor while over-length inputs follow each other with less than kQuietMs
// between them, counted from the last one or from the message's closing.
class CEditLimitMessageGate {
 public:
  static constexpr std::uint64_t kQuietMs = 800;
  // An over-length input at nNowMs; TRUE when it is to open the message, which
  // then counts as open until MessageClosed.
  BOOL OnOverLength(std::uint64_t nNowMs);
  void MessageClosed(std::uint64_t nNowMs);
  BOOL IsMessageOpen() const { return m_bOpen; }

 private:
  BOOL m_bOpen = FALSE;
  BOOL m_bSeen = FALSE;
  std::uint64_t m_nLastMs = 0;
};

// The keys a change-signalling edit looks at before the toolkit applies them.
enum class EditKey { Other, KeypadPlus, MainEnter, KeypadEnter, Down };

struct EditKeyActions {
  BOOL bEmitReturn = FALSE;       // ReturnSignal
  BOOL bEmitCtrlReturn = FALSE;   // CtrlReturnSignal
  BOOL bEmitDown = FALSE;         // DownKeySignal
  BOOL bPostPlusCommand = FALSE;  // TANNFELDPLUSPRESSED to the parent
  BOOL bCallPlusHook = FALSE;
  BOOL bCallReturnHook = FALSE;
  BOOL bSwallow = FALSE;  // the key does not reach the field
};

// The keypad plus (first press only) posts the plus command when the edit has
// one, and is swallowed by a plus hook (else typed). Enter emits ReturnSignal,
// with Ctrl CtrlReturnSignal; the main Enter key (first press, without Ctrl)
// is swallowed by a return hook. Down emits DownKeySignal and still moves.
EditKeyActions ClassifyEditKey(EditKey key, BOOL bAutoRepeat, BOOL bCtrl, BOOL bPlusCommand, BOOL bHasPlusHook,
                               BOOL bHasReturnHook);

// The error tip's rectangle in screen coordinates for an edit at rcEdit
// (screen) and a tip text of szText: above the edit, left-aligned, 16 wider
// and 10 higher than the text; below the edit when it would reach above the
// screen's top.
CRect ComputeInfoTipRect(const CRect& rcEdit, const CSize& szText);

// How a field is filled: a read-only field grey with black text, a required
// empty one light red, the others as the toolkit and the owner say.
enum class EditFill { Normal, ReadOnly, EmptyRequired };
EditFill ChooseEditFill(BOOL bEnabled, BOOL bReadOnly, BOOL bEmptyRequired);
inline constexpr COLORREF kReadOnlyEditFill = RGB(240, 240, 240);
inline constexpr COLORREF kEmptyRequiredEditFill = RGB(255, 220, 220);

// "Eingabe erforderlich" for a required, empty field; else empty.
CString RequiredFieldErrorText(const CString& strText, BOOL bRequired);
