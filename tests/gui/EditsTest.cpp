// The text, number, date and memo fields as real toolkit controls, with
// input from the X server's test extension.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "GuiTestSupport.h"
#include "framework/ui/DateEdit.h"
#include "framework/ui/DesignIds.h"
#include "framework/ui/EditExchange.h"
#include "framework/ui/MemoEdit.h"
#include "framework/ui/NumEdit.h"
#include "framework/ui/TannfeldEvent.h"
#include "framework/ui/UiGlobals.h"
#include "framework/ui/WxText.h"
#include "framework/util/DateText.h"
#include "framework/util/LangText.h"
#include "framework/util/NumberText.h"
#include "resources/ActiveResourceModule.h"

namespace {

// A frame with a panel in a panel: the fields sit in the inner one.
struct EditFixture : ::testing::Test {
  // Simulated input reaches windows that are really on screen, so the setup waits for the inner
  // panel before it binds anything. If the wait fails, the fatal assertion skips the test body,
  // while TearDown still runs.
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "Kelvaro", wxPoint(0, 0), wxSize(500, 360));
    outer = new wxPanel(frame);
    inner = new wxPanel(outer, wxID_ANY, wxPoint(10, 10), wxSize(470, 300));
    frame->Show();
    ASSERT_TRUE(kvgui::PumpUntil([&] { return inner->IsShownOnScreen(); }));
    // The same handler is bound at three levels with w captured by value, so the window that
    // receives the command picks the counter. Design commands other than WM_TANNFELD_MODIFIED are
    // not counted.
    for (wxWindow* w : std::initializer_list<wxWindow*>{frame, outer, inner}) {
      w->Bind(KV_EVT_TANNFELD, [this, w](wxCommandEvent& ev) {
        if (GetDesignCommand(ev) != WM_TANNFELD_MODIFIED) return;
        if (w == inner)
          ++atInner;
        else if (w == outer)
          ++atOuter;
        else
          ++atFrame;
      });
    }
    // The handler is global and captures this fixture. It counts the calls and keeps the last text
    // and caption, so a test can check both how often and with what words the limit was reported.
    SetEditLimitMessageHandler([this](const CString& text, const CString& caption) {
      ++messages;
      lastMessage = text;
      lastCaption = caption;
    });
  }
  void TearDown() override {
    // Must come before the fixture goes: the installed lambda writes into its members, and a later
    // call would reach a dead object.
    SetEditLimitMessageHandler(nullptr);
    // Destroy() on a top-level window is deferred to the event loop, so the pump after it lets the
    // frame and its children go before the next test begins.
    frame->Destroy();
    kvgui::Pump();
  }

  // Creates the field in two steps, as the classes expect: construct, then Create() with a design
  // id. The inner panel becomes the parent and deletes the field, so tests do not. EXPECT is used
  // because a fatal assertion cannot stand in a function that returns a value.
  template <class Edit>
  Edit* Make(UINT id, int y, long style = 0, wxSize size = wxSize(300, -1)) {
    auto* edit = new Edit;
    EXPECT_TRUE(edit->Create(inner, id, wxPoint(10, y), size, style));
    return edit;
  }

  // The X focus follows the pointer without a window manager: click into the field.
  void Focus(wxWindow* w) {
    // Brings the frame to the front, so that the click hits the field and not a window lying over
    // it.
    frame->Raise();
    const wxRect r = w->GetScreenRect();
    // Aims at the middle of the field in screen coordinates: a field with left edge 20 and width
    // 300 is clicked at x = 170. The caret therefore lands wherever the click puts it, and tests
    // that append text move it to the end first.
    sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
    kvgui::Pump(std::chrono::milliseconds(50));
    sim.MouseClick();
    // The click lands before anything else is done with the field.
    kvgui::Pump(std::chrono::milliseconds(150));
    w->SetFocus();
    // A failed assertion here leaves just this helper. The calling test carries on, with the
    // failure recorded.
    ASSERT_TRUE(kvgui::PumpUntil([&] { return w->HasFocus(); })) << "the field did not get the focus";
  }

  // The keys go to whatever has the focus, so Focus() has to come first. They travel through the X
  // server and arrive later, hence the pump before the caller looks at the field.
  void Type(const char* text) {
    sim.Text(text);
    kvgui::Pump(std::chrono::milliseconds(150));
  }

  void SetClipboard(const wxString& text) {
    ASSERT_TRUE(wxTheClipboard->Open());
    // The clipboard takes ownership of the data object, so it is not deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(text));
    wxTheClipboard->Close();
  }

  // Gives an empty string when the clipboard cannot be opened or holds no text. Callers can
  // therefore poll it inside PumpUntil until the expected text arrives.
  wxString Clipboard() {
    wxString text;
    if (wxTheClipboard->Open()) {
      wxTextDataObject data;
      if (wxTheClipboard->GetData(data)) text = data.GetText();
      wxTheClipboard->Close();
    }
    return text;
  }

  // The frame owns both panels. These are plain pointers, valid until TearDown destroys the frame.
  wxFrame* frame = nullptr;
  wxPanel* outer = nullptr;
  wxPanel* inner = nullptr;
  wxUIActionSimulator sim;
  int atInner = 0, atOuter = 0, atFrame = 0;
  int messages = 0;
  CString lastMessage, lastCaption;
};

// Records what TextChangedSignal carries.
struct ChangeRecorder : ISignalHandler {
  // A parameter of another type, or a null one, fails the cast and is ignored, so the size of the
  // list counts text changes alone.
  void OnSignal(CSlot*, CSignalParameter* p) override {
    if (auto* v = dynamic_cast<NewValue<CString>*>(p)) changes.push_back({v->m_oldValue, v->m_newValue});
  }
  // Old and new text of each change, in the order the signals came.
  std::vector<std::pair<CString, CString>> changes;
};

using NotifyChangeEdit = EditFixture;
using NumEdit = EditFixture;
using DateEdit = EditFixture;
using EditExchange = EditFixture;

// Null means that no date was entered, which is a different status from an invalid date. It is set
// explicitly so the test does not lean on the default constructor.
COleDateTime NullDate() {
  COleDateTime date;
  date.SetStatus(COleDateTime::null);
  return date;
}

}  // namespace

// Follows one typed text through three ways of reporting: the command posted to the parent, the
// signal with old and new text, and the hook, of which the new text is recorded.
TEST_F(NotifyChangeEdit, TypingPostsModifiedToTheParentOnly) {
  auto* edit = Make<CNotifyChangeEdit>(1241, 10);
  ChangeRecorder recorder;
  CSlot slot(&recorder);
  edit->TextChangedSignal.Connect(&slot);
  std::vector<CString> hooked;
  edit->TextChangedHook = [&](const CString&, const CString& now) { hooked.push_back(now); };
  Focus(edit);
  Type("ab");
  ASSERT_TRUE(kvgui::PumpUntil([&] { return atInner >= 2; }));
  // The wait above ends as soon as two commands are counted. This extra time lets a surplus third
  // one arrive and fail the exact count below.
  kvgui::Pump(std::chrono::milliseconds(200));
  EXPECT_EQ(edit->GetText(), CString(L"ab"));
  EXPECT_EQ(atInner, 2) << "one command per change, at the parent";
  EXPECT_EQ(atOuter, 0) << "the command must not climb to the grandparent";
  EXPECT_EQ(atFrame, 0);
  // Fatal, because the lines below index the list. The changes must chain, the new text of one
  // being the old text of the next: empty to \"a\", then \"a\" to \"ab\".
  ASSERT_EQ(recorder.changes.size(), 2u);
  EXPECT_EQ(recorder.changes[0].first, CString());
  EXPECT_EQ(recorder.changes[0].second, CString(L"a"));
  EXPECT_EQ(recorder.changes[1].first, CString(L"a"));
  EXPECT_EQ(recorder.changes[1].second, CString(L"ab"));
  EXPECT_EQ(hooked, (std::vector<CString>{L"a", L"ab"}));

  // Backspace is a change like any other.
  sim.Char(WXK_BACK);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return atInner == 3; }));
  EXPECT_EQ(edit->GetText(), CString(L"a"));
}

// Three ways for code to set the text are tried in a row, and none may look like the user's
// typing. Only then does SetTextNotify ask for a signal on purpose.
TEST_F(NotifyChangeEdit, TextSetByCodeIsNoUserChange) {
  auto* edit = Make<CNotifyChangeEdit>(1241, 10);
  ChangeRecorder recorder;
  CSlot slot(&recorder);
  edit->TextChangedSignal.Connect(&slot);
  edit->ChangeValue("geladen");
  // Unlike ChangeValue, the toolkit's SetValue sends a text event of its own. The field has to
  // tell that event from one caused by the user.
  edit->SetValue("gesetzt");
  CWnd::FromHandle(edit)->SetWindowText(L"per Fenstertext");
  EXPECT_EQ(CWnd::FromHandle(edit)->GetWindowText(), CString(L"per Fenstertext"));
  kvgui::Pump(std::chrono::milliseconds(200));
  EXPECT_EQ(atInner, 0);
  EXPECT_TRUE(recorder.changes.empty());
  // SetTextNotify emits the signal, and nothing else.
  edit->SetTextNotify(L"neu");
  // Setting the same text again is no change, so two calls leave one recorded signal.
  edit->SetTextNotify(L"neu");
  kvgui::Pump(std::chrono::milliseconds(200));
  EXPECT_EQ(atInner, 0);
  ASSERT_EQ(recorder.changes.size(), 1u);
  // The old text is the one set silently before. The field keeps track of its text even when it
  // reports nothing, otherwise the pair would start from an empty string.
  EXPECT_EQ(recorder.changes[0].first, CString(L"per Fenstertext"));
  EXPECT_EQ(recorder.changes[0].second, CString(L"neu"));
  // The next user change starts from the text code put there.
  Focus(edit);
  edit->SetInsertionPointEnd();
  Type("x");
  ASSERT_TRUE(kvgui::PumpUntil([&] { return recorder.changes.size() == 2; }));
  EXPECT_EQ(recorder.changes[1].first, CString(L"neu"));
  EXPECT_EQ(recorder.changes[1].second, CString(L"neux"));
}

// Covers a paste into an empty field and one into the middle of a text. In both the part that fits
// is kept and the rest is dropped with one message.
TEST_F(NotifyChangeEdit, PasteOverTheLimitKeepsFiveCharactersAndOpensOneMessage) {
  auto* edit = Make<CNotifyChangeEdit>(1241, 10);
  edit->SetMaxLength(5);
  SetClipboard("12345678");
  Focus(edit);
  sim.Char('v', wxMOD_CONTROL);  // the keyboard's paste
  // The paste is fetched through the event loop, and the message and the shortened text need not
  // come together, so the wait asks for both.
  ASSERT_TRUE(kvgui::PumpUntil([&] { return messages >= 1 && edit->GetText().GetLength() == 5; }))
      << FromWx(edit->GetValue()).GetString();
  // Leaves time for a second message to show up before the count is checked.
  kvgui::Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(edit->GetText(), CString(L"12345"));
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(lastMessage, CString(L"Eingabe mit maximal 5 Zeichen"));
  EXPECT_EQ(lastCaption, CString());
  EXPECT_GE(atInner, 1) << "the paste is reported like typing";

  // The context menu's paste (the same toolkit signal), after a pause: a new
  // attempt, a new message; the text the field held stays whole.
  kvgui::Pump(std::chrono::milliseconds(CEditLimitMessageGate::kQuietMs + 200));
  // With a limit of 5 and two characters present there is room for three. The caret stands at 1,
  // so X, Y and Z go between a and b and give \"aXYZb\", with the caret at 1 + 3 = 4. The held
  // text is not pushed out.
  edit->ChangeValue("ab");
  edit->SetInsertionPoint(1);
  SetClipboard(wxString::FromUTF8("XYZ\xC3\x84W"));
  edit->Paste();
  ASSERT_TRUE(kvgui::PumpUntil([&] { return messages == 2; })) << edit->GetText().GetString();
  kvgui::Pump(std::chrono::milliseconds(100));
  EXPECT_EQ(messages, 2);
  EXPECT_EQ(edit->GetText(), CString(L"aXYZb"));
  EXPECT_EQ(edit->GetInsertionPoint(), 4);
}

// Of the eight keys the first five fit; f, g and h are each refused. The refusals follow one
// another so closely that they share a single message.
TEST_F(NotifyChangeEdit, ABurstOfTypingOverTheLimitOpensOneMessage) {
  auto* edit = Make<CNotifyChangeEdit>(1241, 10);
  edit->SetMaxLength(5);
  Focus(edit);
  Type("abcdefgh");
  ASSERT_TRUE(kvgui::PumpUntil([&] { return messages >= 1; }));
  kvgui::Pump(std::chrono::milliseconds(300));
  EXPECT_EQ(edit->GetText(), CString(L"abcde"));
  EXPECT_EQ(messages, 1);
}

// The mark and the tip have different conditions: the background shows as soon as the field is
// required and empty, while the tip also needs the focus.
TEST_F(NotifyChangeEdit, RequiredEmptyFieldIsMarkedAndNamesItsError) {
  auto* other = Make<CNotifyChangeEdit>(1243, 60);
  // Placed low in the panel, which leaves room for the tip above it. The other field exists to
  // take the focus away.
  auto* edit = Make<CNotifyChangeEdit>(1241, 110);
  edit->SetRequired(TRUE);
  EXPECT_TRUE(edit->IsEmptyRequired());
  EXPECT_EQ(edit->GetBackgroundColour(), wxColour(255, 220, 220));
  Focus(edit);
  // The tip window is made on demand, so the pointer is checked before IsShown() at each poll.
  ASSERT_TRUE(kvgui::PumpUntil([&] { return edit->GetTipWindow() && edit->GetTipWindow()->IsShown(); }));
  EXPECT_EQ(edit->GetTipText(), CString(L"Eingabe erforderlich"));
  // The tip sits above the field.
  EXPECT_LT(edit->GetTipWindow()->GetScreenRect().GetBottom(), edit->GetScreenRect().GetTop());
  Type("x");
  EXPECT_EQ(edit->GetTipWindow(), nullptr) << "the first character removes the tip";
  EXPECT_NE(edit->GetBackgroundColour(), wxColour(255, 220, 220));
  // Emptying the field again brings the error back without a change of focus.
  sim.Char(WXK_BACK);
  kvgui::Pump(std::chrono::milliseconds(150));
  EXPECT_NE(edit->GetTipWindow(), nullptr);
  Focus(other);
  EXPECT_EQ(edit->GetTipWindow(), nullptr) << "the tip goes with the focus";
  Focus(edit);
  EXPECT_NE(edit->GetTipWindow(), nullptr) << "and comes back with it";
}

// Enter has to reach both listeners, the signal once and the hook with the field's text. As the
// text stays the same, no modified command may reach the parent.
TEST_F(NotifyChangeEdit, ReturnHookSwallowsEnterAndSignalsStillFire) {
  auto* edit = Make<CNotifyChangeEdit>(1241, 10);
  edit->ChangeValue("Wert");
  int returns = 0;
  struct Counter : ISignalHandler {
    int* n;
    explicit Counter(int* p) : n(p) {}
    void OnSignal(CSlot*, CSignalParameter*) override { ++*n; }
  } counter(&returns);
  CSlot slot(&counter);
  edit->ReturnSignal.Connect(&slot);
  CString hooked;
  edit->ReturnHook = [&](const CString& text) { hooked = text; };
  Focus(edit);
  sim.Char(WXK_RETURN);
  // The hook's text starts empty and the field holds \"Wert\", so a filled string shows that the
  // hook has run.
  ASSERT_TRUE(kvgui::PumpUntil([&] { return !hooked.IsEmpty(); }));
  EXPECT_EQ(hooked, CString(L"Wert"));
  EXPECT_EQ(returns, 1);
  EXPECT_EQ(atInner, 0);
}

// The new field must take over everything the template gave the old control: id, text, tooltip,
// place in the sizer and place among the siblings.
TEST_F(NotifyChangeEdit, TakesThePlaceOfTheTemplatesControl) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // Design ids and toolkit ids are different number ranges. The control is created under the
  // mapped id so that SubclassDlgItem can find it by the design id 1241.
  auto* first = new wxTextCtrl(inner, WxIdFromDesign(1241), "aus der Vorlage", wxPoint(10, 10), wxSize(200, -1));
  // A second control behind the first. It shows whether the replacement keeps its place or is
  // appended at the end of the panel.
  auto* after = new wxTextCtrl(inner, wxID_ANY, "danach");
  sizer->Add(first);
  sizer->Add(after);
  inner->SetSizer(sizer);
  first->SetToolTip("Bezeichnung");
  auto* edit = new CNotifyChangeEdit;
  ASSERT_TRUE(edit->SubclassDlgItem(1241, inner));
  kvgui::Pump();
  EXPECT_EQ(inner->FindWindow(WxIdFromDesign(1241)), edit);
  EXPECT_EQ(edit->GetText(), CString(L"aus der Vorlage"));
  EXPECT_EQ(edit->GetToolTipText(), wxString("Bezeichnung"));
  EXPECT_EQ(edit->GetContainingSizer(), sizer);
  EXPECT_EQ(edit->GetNextSibling(), after) << "the tab order is kept";
  EXPECT_EQ(CWnd::FromHandle(inner)->GetDlgItem(1241)->GetSafeHwnd(), edit);
  // With no control under that id the call fails and the field gets no parent, so nobody else
  // deletes it and the test has to.
  auto* none = new CNotifyChangeEdit;
  EXPECT_FALSE(none->SubclassDlgItem(4711, inner));
  delete none;
  // The replacement reports changes like one created by code.
  Focus(edit);
  edit->SetInsertionPointEnd();
  Type("!");
  ASSERT_TRUE(kvgui::PumpUntil([&] { return atInner == 1; }));
}

// Range checks have to let a number grow while it is typed. With 10 to 99, \"1\" is accepted
// because 15 can follow, yet it counts as incomplete; \"150\" is refused because further digits
// only make it larger.
TEST_F(NumEdit, TypesCopiesCutsAndPastesNumbersInRange) {
  auto* edit = Make<CNumEdit>(1303, 10);
  edit->SetMinimum(10);
  edit->SetMaximum(99);
  edit->SetDecimals(0);
  EXPECT_TRUE(edit->HasFlag(wxTE_RIGHT)) << "a number field made by code is right-aligned";
  Focus(edit);
  Type("1");
  EXPECT_EQ(edit->GetText(), CString(L"1")) << "a first digit below the minimum can be typed";
  EXPECT_TRUE(edit->IsEmptyRequired());
  Type("5");
  EXPECT_EQ(edit->GetText(), CString(L"15"));
  EXPECT_FALSE(edit->IsEmptyRequired());
  // The letter cannot be part of a number and the zero would make 150, so both are dropped and
  // \"15\" stays.
  Type("a");
  Type("0");  // 150 cannot come back into range
  EXPECT_EQ(edit->GetText(), CString(L"15"));
  EXPECT_EQ(edit->GetTipText(), CString(L"Wert außerhalb von Bereich 10-99"));

  // Copy and cut with the keyboard.
  edit->SelectAll();
  sim.Char('c', wxMOD_CONTROL);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return Clipboard() == "15"; }));
  edit->SelectAll();
  sim.Char('x', wxMOD_CONTROL);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return edit->GetValue().empty(); }));
  EXPECT_EQ(Clipboard(), wxString("15"));
  // Typing and cutting have already raised the counter, so the paste is measured against this
  // value instead of zero.
  const int reported = atInner;
  // Paste of a number, with blanks around it.
  SetClipboard(" 42 ");
  sim.Char('v', wxMOD_CONTROL);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return edit->GetText() == CString(L"42"); })) << edit->GetText().GetString();
  EXPECT_GT(atInner, reported) << "a paste is reported";
  // A paste that would make no number, or one out of range, is refused.
  SetClipboard("4x");
  // Selecting everything makes the clipboard text the whole candidate: \"4x\" is no number and
  // \"420\" is above 99. A refused paste also has to leave the selected \"42\" in place.
  edit->SelectAll();
  edit->Paste();
  kvgui::Pump(std::chrono::milliseconds(150));
  EXPECT_EQ(edit->GetText(), CString(L"42"));
  SetClipboard("420");
  edit->SelectAll();
  edit->Paste();
  kvgui::Pump(std::chrono::milliseconds(150));
  EXPECT_EQ(edit->GetText(), CString(L"42"));

  // Leaving the field shows the configured decimals.
  auto* decimals = Make<CNumEdit>(1304, 60);
  decimals->ChangeValue("12,5");
  Focus(decimals);
  // Moving to the other field is what triggers the formatting. The expected text is built with the
  // active separator, so the check holds whatever the locale uses.
  Focus(edit);
  EXPECT_EQ(decimals->GetText(), FormatNumberText(L"12,5", 2, CString(GetDecimalSeparator())));
  EXPECT_DOUBLE_EQ(decimals->GetNumberValue(), 12.5);
}

// A round trip for a date that was never entered: load null, tab through, read back. The status
// must still be null, and no modified command may have been posted on the way.
TEST_F(DateEdit, TabbingThroughAnEmptyFieldLeavesANullDateAlone) {
  auto* date = Make<CDateEdit>(1248, 10);
  auto* next = Make<CNotifyChangeEdit>(1250, 60);
  CWnd wnd(inner);
  COleDateTime value = NullDate();
  // FALSE moves the value into the controls and TRUE reads them back, as with a dialog's data
  // exchange.
  ASSERT_TRUE(UpdateWindowData(&wnd, FALSE, [&](CDataExchange* dx) { ExchangeDateEdit(dx, value); }));
  EXPECT_TRUE(date->GetValue().empty());
  Focus(date);
  EXPECT_EQ(date->GetTipWindow(), nullptr) << "an empty date field is no error";
  sim.Char(WXK_TAB);
  ASSERT_TRUE(kvgui::PumpUntil([&] { return next->HasFocus(); }));
  kvgui::Pump(std::chrono::milliseconds(150));
  EXPECT_TRUE(date->GetValue().empty());
  EXPECT_EQ(atInner, 0);
  ASSERT_TRUE(UpdateWindowData(&wnd, TRUE, [&](CDataExchange* dx) { ExchangeDateEdit(dx, value); }));
  EXPECT_EQ(value.GetStatus(), COleDateTime::null);
  // The panel belongs to the frame, so the wrapper lets go of it before it goes out of scope.
  wnd.Detach();
}

// The expected texts come from the locale helpers and the caret positions from the date pattern,
// so the steps do not depend on one order of day, month and year.
TEST_F(DateEdit, KeysAndWheelStepThePartAtTheCaretAndSpaceEntersToday) {
  auto* date = Make<CDateEdit>(1248, 10);
  const CLocaleFormat& locale = GetUserDateLocale();
  const COleDateTime endOfJanuary(2025, 1, 31, 0, 0, 0);
  date->ChangeValue(ToWx(DateEditText(endOfJanuary, locale)));
  // Gives the index of the month's first character: 3 in a pattern like dd.mm.yyyy, where the day
  // is at 0. Find returns -1 if the letter is missing, hence the assertion below.
  const int month = GetDateEditPattern(endOfJanuary, locale).Find(L'm');
  const int day = GetDateEditPattern(endOfJanuary, locale).Find(L'd');
  ASSERT_GE(month, 0);
  Focus(date);
  date->SetSelection(month, month);
  // Up goes back in time. One month before 31 January 2025 is 31 December 2024, so the year has to
  // change along with the month.
  sim.Char(WXK_UP);
  kvgui::Pump(std::chrono::milliseconds(150));
  EXPECT_EQ(date->GetText(), DateEditText(COleDateTime(2024, 12, 31, 0, 0, 0), locale));
  long from = 0, to = 0;
  date->GetSelection(&from, &to);
  EXPECT_EQ(from, month) << "the caret stays in the month";
  date->ChangeValue(ToWx(DateEditText(endOfJanuary, locale)));
  date->SetSelection(month, month);
  // Down would give 31 February. The day is not moved to the month's end; the field shows the
  // placeholder and counts as invalid.
  sim.Char(WXK_DOWN);
  kvgui::Pump(std::chrono::milliseconds(150));
  EXPECT_EQ(date->GetText(), CString(kInvalidDatePlaceholder));
  EXPECT_FALSE(date->IsTextValid());
  EXPECT_EQ(date->GetTipText(), CString(L"Ungültiges Datum"));

  // The wheel over the day steps the day wherever the caret is.
  date->ChangeValue(ToWx(DateEditText(endOfJanuary, locale)));
  date->SetSelection(month, month);
  // A negative rotation goes forward, like Down. The position passed in decides the part, not the
  // caret, which is still in the month: 31 January becomes 1 February.
  date->StepDatePartByWheel(-120, day);
  EXPECT_EQ(date->GetText(), DateEditText(COleDateTime(2025, 2, 1, 0, 0, 0), locale));

  sim.Char(WXK_SPACE);
  kvgui::Pump(std::chrono::milliseconds(150));
  const COleDateTime now = COleDateTime::GetCurrentTime();
  EXPECT_EQ(date->GetText(), TodayDateText(locale, now));
  EXPECT_TRUE(date->IsTextValid());
  // For a valid date the tip carries the short weekday name and a trailing blank instead of an
  // error.
  EXPECT_EQ(date->GetTipText(), GetWeekdayShortName(now) + L" ");

  // Leaving rewrites what was typed in its short form.
  auto* next = Make<CNotifyChangeEdit>(1250, 60);
  // A relative entry put in as raw text. It stays as it is until the focus leaves and the field
  // rewrites it.
  date->ChangeValue("+1");
  Focus(next);
  EXPECT_EQ(date->GetText(), DateTextOnLeave(L"+1", locale, now));
}

// Loads the memo twice and then saves it, to show that the second load replaces the first text and
// that line breaks survive the round trip.
TEST_F(EditExchange, ReloadShowsTheEntrysCurrentText) {
  auto* memo = Make<CMemoEdit>(1250, 10, 0, wxSize(300, 80));
  // No style was passed to Make, so the memo sets the multi-line flag itself.
  EXPECT_TRUE(memo->IsMultiLine());
  CWnd wnd(inner);
  CString note = L"erste Notiz";
  ASSERT_TRUE(UpdateWindowData(&wnd, FALSE, [&](CDataExchange* dx) { ExchangeMemoText(dx, 1250, note); }));
  EXPECT_EQ(memo->GetText(), CString(L"erste Notiz"));
  // The entry changed elsewhere: the reload shows it, so saving keeps it.
  note = L"neuere Notiz\nzweite Zeile";
  ASSERT_TRUE(UpdateWindowData(&wnd, FALSE, [&](CDataExchange* dx) { ExchangeMemoText(dx, 1250, note); }));
  EXPECT_EQ(memo->GetText(), CString(L"neuere Notiz\nzweite Zeile"));
  CString saved;
  ASSERT_TRUE(UpdateWindowData(&wnd, TRUE, [&](CDataExchange* dx) { ExchangeMemoText(dx, 1250, saved); }));
  EXPECT_EQ(saved, note);
  kvgui::Pump(std::chrono::milliseconds(150));
  EXPECT_EQ(atInner, 0) << "loading is no change of the user's";
  wnd.Detach();
}

TEST(Edits, LookOfTheFieldsInADialog) {
  // German runs first because activating the English resources lasts beyond one pass. They are
  // taken back after the loop.
  for (const bool english : {false, true}) {
    if (english) {
      CString error;
      ASSERT_TRUE(ActivateResourceModuleFile(CString(std::string(KV_BINARY_DIR) + "/language/english.res"), &error))
          << error.GetString();
    }
    auto* dialog = new wxDialog(nullptr, wxID_ANY, ToWx(GetLangText(L"Eingabefelder", L"Input fields")),
                                wxPoint(40, 40), wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    auto* grid = new wxFlexGridSizer(2, wxSize(8, 8));
    grid->AddGrowableCol(1);
    // The grid has two columns: the label goes into the first, the field into the second, which is
    // the growable one.
    auto row = [&](const CString& label, wxWindow* field) {
      grid->Add(new wxStaticText(dialog, wxID_ANY, ToWx(label)), 0, wxALIGN_CENTER_VERTICAL);
      grid->Add(field, 1, wxEXPAND);
    };
    auto* name = new CNotifyChangeEdit;
    name->Create(dialog, 1241);
    name->ChangeValue(ToWx(GetLangText(L"Wochensicherung Fotos", L"Weekly photo backup")));
    auto* required = new CNotifyChangeEdit;
    required->Create(dialog, 1243);
    // Left empty on purpose, so that the screenshot and the colour check below see the mark.
    required->SetRequired(TRUE);
    auto* number = new CNumEdit;
    number->Create(dialog, 1303);
    number->ChangeValue(ToWx(FormatNumberText(L"12,5", 2, CString(GetDecimalSeparator()))));
    auto* date = new CDateEdit;
    date->Create(dialog, 1248);
    date->ChangeValue(ToWx(DateEditText(COleDateTime(2025, 1, 31, 0, 0, 0), GetUserDateLocale())));
    auto* readOnly = new CNotifyChangeEdit;
    readOnly->Create(dialog, 1245, wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    readOnly->ChangeValue(ToWx(GetLangText(L"nur lesbar", L"read only")));
    auto* memo = new CMemoEdit;
    memo->Create(dialog, 1250, wxDefaultPosition, wxSize(-1, 80));
    memo->ChangeValue(
        ToWx(GetLangText(L"Erste Zeile der Notiz\nZweite Zeile", L"First line of the note\nSecond line")));
    row(GetLangText(L"Bezeichnung", L"Label"), name);
    row(GetLangText(L"Pflichtfeld", L"Required"), required);
    row(GetLangText(L"Intervall", L"Interval"), number);
    row(GetLangText(L"Datum", L"Date"), date);
    row(GetLangText(L"Status", L"Status"), readOnly);
    row(GetLangText(L"Notiz", L"Note"), memo);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(grid, 1, wxEXPAND | wxALL, 12);
    dialog->SetSizerAndFit(outer);
    // Widens the dialog to at least 420 device-independent pixels but does not shrink it. At a
    // scale of one, a fitted width of 300 becomes 420 and 500 stays. The -1 keeps the fitted
    // height.
    dialog->SetSize(wxSize(std::max(dialog->GetSize().x, dialog->FromDIP(420)), -1));
    dialog->Show();
    ASSERT_TRUE(kvgui::PumpUntil([&] { return memo->IsShownOnScreen(); }));
    // The tip comes with the focus, and the geometry checks and the screenshot need it on screen.
    date->SetFocus();
    ASSERT_TRUE(kvgui::PumpUntil([&] { return date->GetTipWindow() != nullptr; })) << "the date's tip";
    kvgui::Pump(std::chrono::milliseconds(300));

    // Nothing cut off: every field at least as tall as the toolkit wants.
    for (wxWindow* w : std::initializer_list<wxWindow*>{name, required, number, date, readOnly}) {
      EXPECT_GE(w->GetSize().y, w->GetBestSize().y);
    }
    EXPECT_EQ(required->GetBackgroundColour(), wxColour(255, 220, 220));
    EXPECT_EQ(readOnly->GetBackgroundColour(), wxColour(240, 240, 240));
    const wxRect tip = date->GetTipWindow()->GetScreenRect();
    EXPECT_LT(tip.GetBottom(), date->GetScreenRect().GetTop()) << "the tip sits above the field";
    EXPECT_GE(tip.GetWidth(), date->GetTextExtent(ToWx(date->GetTipText())).x);
    const std::string path = kvgui::TakeScreenshot(english ? "edits-en" : "edits-de");
    EXPECT_FALSE(path.empty());
    dialog->Destroy();
    kvgui::Pump();
  }
  SetActiveResourceModule(nullptr);
}
