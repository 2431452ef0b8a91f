// The dialog templates of the forms, the message window, the about box and
// the options dialog, as both languages hold them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResourceTestSupport.h"
#include "resources/ActiveResourceModule.h"
#include "resources/ResourceIds.h"
#include "resources/ResourceModule.h"

namespace {

using Kind = DialogControlKind;
namespace S = ResStyle;

// One expected control, compared with the template's control at the same index, so the order of
// these rows matters as much as their content.
struct Control {
  UINT id;
  Kind kind;
  const wchar_t* text;
  std::uint32_t styles;  // the styles the control must have (it may have WS_TABSTOP beside them)
  CRect rect;            // empty: not fixed by the design (the layout places the control)
};

// What ExpectDialog holds a template against. Width and height are in the units of the template,
// whose rectangle must start at 0,0.
struct Expected {
  UINT id;
  const wchar_t* caption;
  std::uint32_t styles;
  int width, height;
  std::vector<Control> controls;
};

// IsRectNull holds for this rectangle, and ExpectDialog takes that as the sign to skip the
// position check. A control meant to sit at 0,0 with no size can therefore not be pinned through
// this table.
const CRect kFree;  // position left to the layout

// Turns the position and size used in dialog templates into the corners CRect wants: At(14, 14,
// 24, 24) becomes (14, 14, 38, 38).
CRect At(int x, int y, int cx, int cy) { return CRect(x, y, x + cx, y + cy); }

// Compares one template with its row in the table. The ASSERT lines leave only this function, so
// the caller still goes on to the next dialog after a failure here.
void ExpectDialog(const CResourceModule& module, const Expected& want) {
  SCOPED_TRACE(testing::Message() << "dialog " << want.id);
  const DialogTemplate* d = module.FindDialog(want.id);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->strCaption.GetStdString(), want.caption);
  EXPECT_EQ(d->nStyle, want.styles);
  EXPECT_EQ(d->strFontName.GetStdString(), L"Segoe UI");
  EXPECT_EQ(d->nFontPointSize, 9);
  EXPECT_EQ(d->rect, CRect(0, 0, want.width, want.height));
  // The loop indexes both lists with the same i, so a differing count has to stop the comparison
  // here.
  ASSERT_EQ(d->controls.size(), want.controls.size());
  for (std::size_t i = 0; i < want.controls.size(); ++i) {
    const DialogControl& got = d->controls[i];
    const Control& c = want.controls[i];
    // The index is part of the trace because several labels share kStaticControlId and the number
    // alone would not tell them apart.
    SCOPED_TRACE(testing::Message() << "control #" << i << " (" << c.id << ")");
    EXPECT_EQ(got.nID, c.id);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.strText.GetStdString(), c.text);
    // WS_TABSTOP is masked out because it is checked on its own below. The other styles must match
    // exactly, so an extra style fails just as a lacking one does.
    EXPECT_EQ(got.nStyle & ~S::WS_TABSTOP, c.styles);
    if (!c.rect.IsRectNull()) {
      EXPECT_EQ(got.rect, c.rect);
    }
    // Everything the user can type into, choose or press is reached with Tab.
    const bool input = c.kind == Kind::EditText || c.kind == Kind::ComboBox || c.kind == Kind::AutoCheckBox ||
                       c.kind == Kind::PushButton || c.kind == Kind::DefPushButton || c.kind == Kind::Link;
    // This works in both directions: an input control without the tab stop fails, and so does a
    // label or icon that has one.
    EXPECT_EQ(got.HasStyle(S::WS_TABSTOP), input);
  }
}

// The forms are children placed in another window, so they carry no frame and, in the table below,
// an empty caption.
constexpr std::uint32_t kForm = S::WS_CHILD | S::DS_SETFONT;
constexpr std::uint32_t kBox = S::WS_POPUP | S::WS_CAPTION | S::WS_SYSMENU | S::DS_MODALFRAME | S::DS_SETFONT;
// ES_WANTRETURN lets Enter start a new line in the field; without it, Enter in a dialog goes to
// the default button.
constexpr std::uint32_t kMemo = S::ES_MULTILINE | S::ES_AUTOVSCROLL | S::ES_WANTRETURN;

// The part of a control that takes room in the dialog: a combo box's height
// includes its opened list, of which only one line shows.
CRect Footprint(const DialogControl& c) {
  // Works on a copy, so the template's own rectangle keeps the full height that LiesInside checks.
  CRect r = c.rect;
  // The language box of the options dialog spans 12 to 72 with its list, but counts as 12 to 24
  // here. Uncut, it would collide with the check box at 34 to 46.
  if (c.kind == Kind::ComboBox) r.bottom = r.top + 12;
  return r;
}

// Control coordinates are relative to the dialog, so they are held against its width and height
// and not its right and bottom edges. Touching an edge is allowed. A combo box counts with its
// opened list here, unlike in Footprint.
bool LiesInside(const DialogTemplate& d, const DialogControl& c) {
  return c.rect.left >= 0 && c.rect.top >= 0 && c.rect.right <= d.rect.Width() && c.rect.bottom <= d.rect.Height();
}

}  // namespace

TEST(ResourceDialogsTest, GermanTemplatesAreTheDesignedOnes) {
  auto german = GetGermanResourceModule();
  const UINT kStatic = kStaticControlId;
  // The forms and the message window leave positions open with kFree and fix only order, kind,
  // text and styles. The about box and the options dialog are pinned to exact coordinates, so
  // moving a control there means changing this table too.
  const Expected dialogs[] = {
      {IDD_PROJEKTROOT,
       L"",
       kForm,
       360,
       260,
       {{IDC_PROJEKT_NAME_LABEL, Kind::LText, L"Projektname:", 0, kFree},
        {IDC_PROJEKT_NAME, Kind::EditText, L"", S::ES_AUTOHSCROLL, kFree},
        {IDC_PROJEKT_AUTOR_LABEL, Kind::LText, L"Autor / Verantwortlich:", 0, kFree},
        {IDC_PROJEKT_AUTOR, Kind::EditText, L"", S::ES_AUTOHSCROLL, kFree},
        {IDC_PROJEKT_UMFANG_LABEL, Kind::LText, L"Umfang:", 0, kFree},
        {IDC_PROJEKT_UMFANG, Kind::LText, L"", 0, kFree},
        {IDC_PROJEKT_BESCHREIBUNG_LABEL, Kind::LText, L"Beschreibung:", 0, kFree},
        {IDC_PROJEKT_BESCHREIBUNG, Kind::EditText, L"", kMemo, kFree}}},
      {IDD_ORDNER,
       L"",
       kForm,
       360,
       240,
       {{IDC_ORDNER_NAME_LABEL, Kind::LText, L"Ordnername:", 0, kFree},
        {IDC_ORDNER_NAME, Kind::EditText, L"", S::ES_AUTOHSCROLL, kFree},
        {IDC_ORDNER_SORTIEREN, Kind::AutoCheckBox, L"Untereintr\u00e4ge alphabetisch sortieren", 0, kFree},
        {IDC_ORDNER_BESCHREIBUNG_LABEL, Kind::LText, L"Beschreibung:", 0, kFree},
        {IDC_ORDNER_BESCHREIBUNG, Kind::EditText, L"", kMemo, kFree}}},
      {IDD_EINTRAG,
       L"",
       kForm,
       360,
       260,
       {{IDC_EINTRAG_BEZEICHNUNG_LABEL, Kind::LText, L"Bezeichnung:", 0, kFree},
        {IDC_EINTRAG_BEZEICHNUNG, Kind::EditText, L"", S::ES_AUTOHSCROLL, kFree},
        {IDC_EINTRAG_KATEGORIE_LABEL, Kind::LText, L"Kategorie:", 0, kFree},
        {IDC_EINTRAG_KATEGORIE, Kind::EditText, L"", S::ES_AUTOHSCROLL, kFree},
        {IDC_EINTRAG_STATUS_LABEL, Kind::LText, L"Status:", 0, kFree},
        {IDC_EINTRAG_STATUS, Kind::ComboBox, L"", S::CBS_DROPDOWNLIST, kFree},
        {IDC_EINTRAG_DATUM_LABEL, Kind::LText, L"Datum:", 0, kFree},
        {IDC_EINTRAG_DATUM, Kind::EditText, L"", S::ES_AUTOHSCROLL, kFree},
        {IDC_EINTRAG_AKTIV, Kind::AutoCheckBox, L"Eintrag ist aktiv", 0, kFree},
        {IDC_EINTRAG_NOTIZ_LABEL, Kind::LText, L"Notizen:", 0, kFree},
        {IDC_EINTRAG_NOTIZ, Kind::EditText, L"", kMemo, kFree}}},
      {IDD_FEHLERFENSTER,
       L"Fehlermeldung",
       S::WS_POPUP | S::WS_VISIBLE | S::WS_CAPTION | S::WS_SYSMENU | S::WS_THICKFRAME | S::DS_SETFONT,
       404,
       109,
       {{IDC_FEHLERFENSTER_ZEIT_LABEL, Kind::Static, L"Zeit", S::SS_OWNERDRAW | S::SS_CENTERIMAGE, kFree},
        {IDC_FEHLERFENSTER_ZEIT, Kind::EditText, L"", S::ES_AUTOHSCROLL, kFree},
        {IDC_FEHLERFENSTER_BESCHREIBUNG_LABEL, Kind::Static, L"Beschreibung", S::SS_OWNERDRAW | S::SS_CENTERIMAGE,
         kFree},
        {IDC_FEHLERFENSTER_BESCHREIBUNG, Kind::EditText, L"", kMemo, kFree},
        {IDC_FEHLERFENSTER_ABBRECHEN, Kind::PushButton, L"Abbrechen", 0, kFree},
        {IDC_FEHLERFENSTER_OK, Kind::PushButton, L"Ok", 0, kFree}}},
      {IDD_ABOUTBOX,
       L"\u00dcber Kelvaro",
       kBox,
       260,
       120,
       {{kStatic, Kind::Icon, L"", 0, At(14, 14, 24, 24)},
        {IDC_ABOUT_VERSION, Kind::LText, L"Kelvaro 1.1.0", 0, At(50, 14, 196, 14)},
        {kStatic, Kind::LText,
         L"Dateien und Ordner automatisch sichern, Sicherungen abgleichen und fr\u00fchere Versionen "
         L"wiederherstellen.",
         0, At(50, 32, 196, 32)},
        {IDC_ABOUT_HOMEPAGE_LINK, Kind::Link, L"<a>Lokale Homepage \u00f6ffnen</a>", 0, At(50, 70, 180, 14)},
        {IDOK, Kind::DefPushButton, L"OK", 0, At(196, 94, 50, 15)}}},
      {IDD_OPTIONS,
       L"Einstellungen",
       kBox,
       320,
       185,
       {{kStatic, Kind::LText, L"Sprache:", 0, At(12, 14, 96, 12)},
        {IDC_OPTIONS_SPRACHE, Kind::ComboBox, L"", S::CBS_DROPDOWNLIST, At(112, 12, 192, 60)},
        {IDC_OPTIONS_LAYOUT_SPEICHERN, Kind::AutoCheckBox, L"Fensterlayout beim Beenden speichern", 0,
         At(12, 34, 290, 12)},
        {IDC_OPTIONS_AUTOMATISCH_SPEICHERN, Kind::AutoCheckBox, L"Dokumente automatisch speichern", 0,
         At(12, 52, 180, 12)},
        {kStatic, Kind::LText, L"Intervall (Sek.):", 0, At(200, 52, 58, 12)},
        {IDC_OPTIONS_INTERVALL, Kind::EditText, L"", S::ES_NUMBER | S::ES_AUTOHSCROLL, At(260, 50, 44, 13)},
        {kStatic, Kind::LText, L"Projektverzeichnis:", 0, At(12, 74, 96, 12)},
        {IDC_OPTIONS_PROJEKTVERZEICHNIS, Kind::EditText, L"", S::ES_AUTOHSCROLL, At(112, 72, 166, 13)},
        {IDC_OPTIONS_DURCHSUCHEN, Kind::PushButton, L"...", 0, At(282, 72, 22, 14)},
        {IDC_OPTIONS_HINWEIS, Kind::LText,
         L"Hinweis: Einige \u00c4nderungen wirken erst nach dem Schlie\u00dfen oder Neu\u00f6ffnen von Ansichten.", 0,
         At(12, 116, 292, 24)},
        {IDOK, Kind::DefPushButton, L"OK", 0, At(196, 158, 52, 15)},
        {IDCANCEL, Kind::PushButton, L"Abbrechen", 0, At(252, 158, 52, 15)}}},
  };
  for (const Expected& d : dialogs) ExpectDialog(*german, d);
  // Vectors compare element by element, so this fixes the order of the numbers as well, which
  // differs from the order of the table above. A dialog added to the German resources fails here
  // until it is listed.
  EXPECT_EQ(german->GetDialogIds(), (std::vector<UINT>{IDD_ABOUTBOX, IDD_OPTIONS, IDD_PROJEKTROOT, IDD_ORDNER,
                                                       IDD_EINTRAG, IDD_FEHLERFENSTER}));
  // An icon's quoted text is a picture number and ends up in nImageId, which is why its row above
  // expects an empty text and the picture is checked separately.
  EXPECT_EQ(german->FindDialog(IDD_ABOUTBOX)->controls[0].nImageId, IDR_MAINFRAME);
}

// Samples texts from each dialog instead of repeating the whole design; the geometry of the
// English templates is covered by the overlap test below.
TEST(ResourceDialogsTest, EnglishTemplatesReadAsEnglish) {
  auto english = kvrestest::LoadEnglish();
  // Zero is free to stand for the caption because the resource format refuses 0 as a control
  // number.
  struct Text {
    UINT dialog;
    UINT control;  // 0: the caption
    const wchar_t* text;
  } texts[] = {
      {IDD_PROJEKTROOT, IDC_PROJEKT_NAME_LABEL, L"Project name:"},
      {IDD_PROJEKTROOT, IDC_PROJEKT_AUTOR_LABEL, L"Author / Responsible:"},
      {IDD_ORDNER, IDC_ORDNER_SORTIEREN, L"Sort sub-entries alphabetically"},
      {IDD_EINTRAG, IDC_EINTRAG_AKTIV, L"Entry is active"},
      {IDD_EINTRAG, IDC_EINTRAG_NOTIZ_LABEL, L"Notes:"},
      {IDD_FEHLERFENSTER, 0, L"Error message"},
      {IDD_FEHLERFENSTER, IDC_FEHLERFENSTER_ABBRECHEN, L"Cancel"},
      {IDD_ABOUTBOX, 0, L"About Kelvaro"},
      {IDD_ABOUTBOX, IDC_ABOUT_HOMEPAGE_LINK, L"<a>Open local homepage</a>"},
      {IDD_OPTIONS, 0, L"Settings"},
      {IDD_OPTIONS, IDCANCEL, L"Cancel"},
  };
  for (const Text& t : texts) {
    const DialogTemplate* d = english->FindDialog(t.dialog);
    ASSERT_NE(d, nullptr) << t.dialog;
    if (t.control == 0) {
      EXPECT_EQ(d->strCaption.GetStdString(), t.text) << t.dialog;
    } else {
      // Checked before the next line reads through the pointer, since a number that the dialog
      // lacks yields null.
      ASSERT_NE(d->FindControl(t.control), nullptr) << t.dialog << "/" << t.control;
      EXPECT_EQ(d->FindControl(t.control)->strText.GetStdString(), t.text) << t.dialog << "/" << t.control;
    }
  }
}

TEST(ResourceDialogsTest, EveryControlLiesInsideItsDialogWithoutOverlap) {
  // The list keeps both modules alive for the whole loop, so the template references taken from
  // them below stay valid.
  for (const auto& module : {GetGermanResourceModule(), kvrestest::LoadEnglish()}) {
    for (UINT id : module->GetDialogIds()) {
      const DialogTemplate& d = *module->FindDialog(id);
      for (std::size_t i = 0; i < d.controls.size(); ++i) {
        EXPECT_TRUE(LiesInside(d, d.controls[i]))
            << "dialog " << id << " control #" << i << " (" << d.controls[i].nID << ") lies outside";
        // Two controls sharing room would hide each other until a layout
        // moves them (the message window's all start empty at 0,0).
        for (std::size_t j = 0; j < i; ++j) {
          CRect both;
          // The intersection is empty, and the result false, when two rectangles merely touch or
          // when one has no area. With j below i, each pair is looked at once.
          const bool overlap = both.IntersectRect(Footprint(d.controls[i]), Footprint(d.controls[j]));
          EXPECT_FALSE(overlap) << "dialog " << id << ": controls " << d.controls[j].nID << " and " << d.controls[i].nID
                                << " overlap";
        }
      }
    }
  }
  // The check sees a control that sticks out at any side, and one that fits exactly.
  auto probe = kvrestest::FromText(
      "DIALOG 1 5 5 100 50\n  STYLE WS_CHILD\n"
      "  CONTROL 2 LTEXT 90 10 20 8 \"x\"\n  CONTROL 3 LTEXT 10 45 20 8 \"x\"\n"
      "  CONTROL 4 LTEXT 0 0 100 50 \"x\"\nEND\n");
  // The probe sits at 5,5, so its rectangle is (5, 5, 105, 55) while its size is 100 by 50. The
  // second control ends at 45 + 8 = 53, which a comparison with the bottom edge 55 would wrongly
  // let pass.
  const DialogTemplate& d = *probe->FindDialog(1);
  // 90 + 20 = 110 is beyond the width of 100.
  EXPECT_FALSE(LiesInside(d, d.controls[0]));
  EXPECT_FALSE(LiesInside(d, d.controls[1]));
  // Filling the dialog from 0,0 to 100,50 still counts as inside, since the limits are inclusive.
  EXPECT_TRUE(LiesInside(d, d.controls[2]));
}
