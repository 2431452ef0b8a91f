#include "framework/ui/EditRules.h"

#include <gtest/gtest.h>

TEST(EditRules, ReplaceSelectionPutsTheInsertionInPlaceOfTheSelection) {
  struct Case {
    const wchar_t* text;
    int start, end;
    const wchar_t* insert;
    const wchar_t* expected;
  } cases[] = {
      {L"abc", 1, 2, L"X", L"aXc"},    {L"abc", 2, 1, L"X", L"aXc"},  // ends in either order
      {L"abc", 1, 1, L"X", L"aXbc"},                                  // no selection: inserted at the caret
      {L"abc", 10, 12, L"X", L"abcX"},                                // a start beyond the text: at the end
      {L"abc", -3, 1, L"X", L"Xbc"},   {L"abc", 0, 3, L"", L""},     {L"", 0, 0, L"5", L"5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceSelection(c.text, c.start, c.end, c.insert), CString(c.expected)) << c.text << " " << c.start;
  }
}

TEST(EditRules, MaxLengthIsOffWhenNegative) {
  EXPECT_FALSE(IsOverMaxLength(L"abcde", 5));
  EXPECT_TRUE(IsOverMaxLength(L"abcdef", 5));
  EXPECT_FALSE(IsOverMaxLength(CString(L'x', 100000), -1));
  EXPECT_TRUE(IsOverMaxLength(L"a", 0));
  EXPECT_EQ(kDefaultEditMaxLength, 65535);
}

TEST(EditRules, CutKeepsTheTextTheFieldHeldAndAsMuchOfTheInsertionAsFits) {
  struct Case {
    const wchar_t* before;
    const wchar_t* after;
    int max;
    const wchar_t* expected;
    int caret;
  } cases[] = {
      {L"", L"12345678", 5, L"12345", 5},         // a paste into an empty field
      {L"abc", L"abc12345", 5, L"abc12", 5},      // at the end: the first five, as typed
      {L"abcde", L"abcdeX", 5, L"abcde", 5},      // one more typed at the end
      {L"abcde", L"abXcde", 5, L"abcde", 2},      // typed in the middle: the tail stays
      {L"abcd", L"aXYZbcd", 5, L"aXbcd", 2},      // pasted in the middle
      {L"abcde", L"a123456e", 5, L"a123e", 4},    // a selection replaced
      {L"aaaa", L"aaaaaa", 5, L"aaaaa", 5},       // repeated characters
      {L"abcdefg", L"abcXdefg", 5, L"abcXd", 5},  // a text set too long by code: its start
      {L"", L"a", 0, L"", 0},
      {L"abc", L"abcd", 5, L"abcd", 4},           // within the limit: unchanged
      {L"abc", L"abcdefgh", -1, L"abcdefgh", 8},  // no limit
  };
  for (const Case& c : cases) {
    const EditLengthCut cut = CutToMaxLength(c.before, c.after, c.max);
    EXPECT_EQ(cut.strText, CString(c.expected)) << c.before << " -> " << c.after;
    EXPECT_EQ(cut.nCaret, c.caret) << c.before << " -> " << c.after;
  }
}

TEST(EditRules, LengthMessageNamesTheLimit) {
  EXPECT_EQ(FormatMaxLengthMessage(5), CString(L"Eingabe mit maximal 5 Zeichen"));
  EXPECT_EQ(FormatMaxLengthMessage(65535), CString(L"Eingabe mit maximal 65535 Zeichen"));
}

TEST(EditLimitMessageGate, ABurstOpensOneMessage) {
  CEditLimitMessageGate gate;
  EXPECT_TRUE(gate.OnOverLength(1000));
  EXPECT_TRUE(gate.IsMessageOpen());
  // Characters that arrive while the (modal) message is up.
  EXPECT_FALSE(gate.OnOverLength(1010));
  EXPECT_FALSE(gate.OnOverLength(5000));
  gate.MessageClosed(8000);
  EXPECT_FALSE(gate.IsMessageOpen());
  // Key repeats queued behind the message: still the same burst.
  EXPECT_FALSE(gate.OnOverLength(8050));
  EXPECT_FALSE(gate.OnOverLength(8050 + CEditLimitMessageGate::kQuietMs - 1));
  // After a quiet pause the next over-length input is a new attempt.
  const std::uint64_t later = 8050 + 2 * CEditLimitMessageGate::kQuietMs;
  EXPECT_TRUE(gate.OnOverLength(later));
}

TEST(EditLimitMessageGate, AHeldKeyWithAMessageThatReturnsAtOnceOpensOne) {
  CEditLimitMessageGate gate;
  int opened = 0;
  for (std::uint64_t t = 0; t < 3000; t += 30) {
    if (gate.OnOverLength(t)) {
      ++opened;
      gate.MessageClosed(t);
    }
  }
  EXPECT_EQ(opened, 1);
  // A clock that steps back does not open another.
  EXPECT_FALSE(gate.OnOverLength(100));
}

TEST(EditRules, KeysCallHooksEmitSignalsAndAreSwallowedAsDesigned) {
  struct Case {
    EditKey key;
    BOOL repeat, ctrl, plusCommand, plusHook, returnHook;
    EditKeyActions expected;
  };
  auto actions = [](BOOL ret, BOOL ctrlRet, BOOL down, BOOL postPlus, BOOL plusHook, BOOL returnHook, BOOL swallow) {
    EditKeyActions a;
    a.bEmitReturn = ret;
    a.bEmitCtrlReturn = ctrlRet;
    a.bEmitDown = down;
    a.bPostPlusCommand = postPlus;
    a.bCallPlusHook = plusHook;
    a.bCallReturnHook = returnHook;
    a.bSwallow = swallow;
    return a;
  };
  const Case cases[] = {
      // Keypad plus: the command when the edit has one; a hook swallows it.
      {EditKey::KeypadPlus, FALSE, FALSE, TRUE, FALSE, FALSE, actions(0, 0, 0, 1, 0, 0, 0)},
      {EditKey::KeypadPlus, FALSE, FALSE, TRUE, TRUE, FALSE, actions(0, 0, 0, 1, 1, 0, 1)},
      {EditKey::KeypadPlus, FALSE, FALSE, FALSE, TRUE, FALSE, actions(0, 0, 0, 0, 1, 0, 1)},
      {EditKey::KeypadPlus, TRUE, FALSE, TRUE, TRUE, FALSE, actions(0, 0, 0, 0, 0, 0, 0)},  // repeat: typed
      // Enter: the signal always, the hook only for the main key's first press.
      {EditKey::MainEnter, FALSE, FALSE, FALSE, FALSE, FALSE, actions(1, 0, 0, 0, 0, 0, 0)},
      {EditKey::MainEnter, FALSE, FALSE, FALSE, FALSE, TRUE, actions(1, 0, 0, 0, 0, 1, 1)},
      {EditKey::MainEnter, TRUE, FALSE, FALSE, FALSE, TRUE, actions(1, 0, 0, 0, 0, 0, 0)},
      {EditKey::MainEnter, FALSE, TRUE, FALSE, FALSE, TRUE, actions(0, 1, 0, 0, 0, 0, 0)},
      {EditKey::KeypadEnter, FALSE, FALSE, FALSE, FALSE, TRUE, actions(1, 0, 0, 0, 0, 0, 0)},
      {EditKey::Down, FALSE, FALSE, TRUE, TRUE, TRUE, actions(0, 0, 1, 0, 0, 0, 0)},
      {EditKey::Other, FALSE, FALSE, TRUE, TRUE, TRUE, actions(0, 0, 0, 0, 0, 0, 0)},
  };
  int row = 0;
  for (const Case& c : cases) {
    const EditKeyActions a = ClassifyEditKey(c.key, c.repeat, c.ctrl, c.plusCommand, c.plusHook, c.returnHook);
    EXPECT_EQ(!!a.bEmitReturn, !!c.expected.bEmitReturn) << row;
    EXPECT_EQ(!!a.bEmitCtrlReturn, !!c.expected.bEmitCtrlReturn) << row;
    EXPECT_EQ(!!a.bEmitDown, !!c.expected.bEmitDown) << row;
    EXPECT_EQ(!!a.bPostPlusCommand, !!c.expected.bPostPlusCommand) << row;
    EXPECT_EQ(!!a.bCallPlusHook, !!c.expected.bCallPlusHook) << row;
    EXPECT_EQ(!!a.bCallReturnHook, !!c.expected.bCallReturnHook) << row;
    EXPECT_EQ(!!a.bSwallow, !!c.expected.bSwallow) << row;
    ++row;
  }
}

TEST(EditRules, TipSitsAboveTheEditOrBelowItAtTheScreensTop) {
  const CRect above = ComputeInfoTipRect(CRect(100, 200, 300, 224), CSize(50, 15));
  EXPECT_EQ(above, CRect(100, 174, 166, 199));
  const CRect below = ComputeInfoTipRect(CRect(10, 5, 200, 29), CSize(80, 15));
  EXPECT_EQ(below, CRect(10, 30, 106, 55));
  // Exactly reaching the top still fits above.
  EXPECT_EQ(ComputeInfoTipRect(CRect(0, 26, 10, 40), CSize(4, 15)).top, 0);
}

TEST(EditRules, FillFollowsStateWithDisabledLeftToTheToolkit) {
  EXPECT_EQ(ChooseEditFill(TRUE, FALSE, FALSE), EditFill::Normal);
  EXPECT_EQ(ChooseEditFill(TRUE, FALSE, TRUE), EditFill::EmptyRequired);
  EXPECT_EQ(ChooseEditFill(TRUE, TRUE, TRUE), EditFill::ReadOnly);
  EXPECT_EQ(ChooseEditFill(FALSE, TRUE, TRUE), EditFill::Normal);
  EXPECT_EQ(kEmptyRequiredEditFill, RGB(255, 220, 220));
  EXPECT_EQ(kReadOnlyEditFill, RGB(240, 240, 240));
}

TEST(EditRules, RequiredEmptyFieldAsksForInput) {
  EXPECT_EQ(RequiredFieldErrorText(L"", TRUE), CString(L"Eingabe erforderlich"));
  EXPECT_EQ(RequiredFieldErrorText(L"x", TRUE), CString());
  EXPECT_EQ(RequiredFieldErrorText(L"", FALSE), CString());
}
