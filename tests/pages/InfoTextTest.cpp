// The info page's text: the project's facts, then the guide, in either language.
#include <gtest/gtest.h>

#include "PagesTestSupport.h"
#include "pages/InfoView.h"

namespace {

TEST(InfoText, FactsThenTheGuideInEitherLanguage) {
  for (bool german : {true, false}) {
    kvtest::LanguageScope scope(german);
    const CString text = FormatInfoText(L"Fotos", L"/home/u/p.xkvlprj", 3, 2, L"/home/u/.local/state/Kelvaro/State");
    EXPECT_EQ(text.Right(2), CString(L"\r\n")) << german;
    const CString facts = german ? CString(
                                       L"\r\n\r\nProjekt: Fotos\r\nDatei: /home/u/p.xkvlprj\r\nSicherungen: 3 "
                                       L"(2 aktiv)\r\nStatus- & Protokollordner: "
                                       L"/home/u/.local/state/Kelvaro/State\r\n\r\n")
                                 : CString(
                                       L"\r\n\r\nProject: Fotos\r\nFile: /home/u/p.xkvlprj\r\nBackups: 3 (2 "
                                       L"active)\r\nState & log folder: /home/u/.local/state/Kelvaro/State\r\n\r\n");
    EXPECT_NE(text.Find(facts), -1) << german;
    EXPECT_EQ(text.Find(german ? L"Kelvaro \u2013 Datensicherung" : L"Kelvaro \u2013 Data Backup"), 0) << german;
    // A percent sign in the facts is shown as it is, and the placeholder example keeps its signs.
    EXPECT_NE(FormatInfoText(L"100%", L"f", 0, 0, L"s").Find(L"100%"), -1);
    EXPECT_NE(text.Find(L"%HOME%/"), -1) << german;
    EXPECT_EQ(text.Find(L"Windows"), -1) << german;
  }
}

}  // namespace
