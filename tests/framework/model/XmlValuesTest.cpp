// The value routines of the entries' XML elements: text escaping, flags,
// integers, the entry factory and the child-element reader.
#include <gtest/gtest.h>

#include <memory>

#include <tinyxml2.h>

#include "ProjektTestSupport.h"
#include "framework/model/DataNote.h"
#include "framework/model/XmlValues.h"

using namespace kvtest;

namespace {

// One text with its stored form. The third field is needed only where reading back does not
// restore the text exactly.
struct EscapeCase {
  const wchar_t* text;
  const wchar_t* stored;
  const wchar_t* readBack;  // null: the text itself
};

TEST(XmlValuesTest, EscapedTextsReadBackAsDesigned) {
  // A tab is stored as backslash-t, so a typed backslash is doubled to stay distinct. In the same
  // way the # of a typed #20; becomes #35;, or it would read back as a blank. Line ends of all
  // three kinds are stored alike and come back as CR LF, so a lone LF or CR is not restored.
  const EscapeCase cases[] = {
      {L" ", L"#20;", nullptr},
      {L"a  b", L"a#20;#20;b", nullptr},
      {L"a   b", L"a#20;#20; b", nullptr},
      {L"a\tb", L"a\\tb", nullptr},
      {L"\tx\t", L"\\tx\\t", nullptr},
      {L"a\\tb", L"a\\\\tb", nullptr},     // a typed backslash-t stays text
      {L"a\\\tb", L"a\\\\\\tb", nullptr},  // a backslash before a tab
      {L"a\x01"
       L"b",
       L"a b", L"a b"},
      {L"\x01x", L"#20;x", L" x"},  // the blank a control character at an end becomes is kept on the next save
      {L"x\x1F", L"x#20;", L"x "},
      {L"1\r\n2", L"1\\n2", nullptr},
      {L"1\n2", L"1\\n2", L"1\r\n2"},
      {L"1\r2", L"1\\n2", L"1\r\n2"},
      {L"a\\nb", L"a\\\\nb", nullptr},
      {L"~", L"&#38;sim;", nullptr},
      {L"#20;", L"#35;20;", nullptr},
      {L"\u00E4", L"&#228;", nullptr},
      {L"\u00B5 \u20AC", L"&micro; &euro;", nullptr},
      {L"<a href=\"x\">&</a>", L"&#60;a href=&#34;x&#34;&#62;&#38;&#60;/a&#62;", nullptr},
      {L"&#228;", L"&#38;#35;228;", nullptr},
      {L" Rand ", L"#20;Rand#20;", nullptr},
      {L"", L"", nullptr},
  };
  for (const auto& c : cases) {
    const CString stored = EscapeXmlText(c.text);
    EXPECT_EQ(stored, CString(c.stored)) << CString(c.text);
    // The computed form is read back, not the table's, so this checks the two routines against
    // each other.
    EXPECT_EQ(UnescapeXmlText(stored), CString(c.readBack ? c.readBack : c.text)) << CString(c.text);
  }
}

TEST(XmlValuesTest, FlagsIntegersAndTextsFromAttributesOrChildElements) {
  tinyxml2::XMLDocument doc;
  // The names b and e occur twice, as an empty attribute and as a child element with text, to show
  // which of them counts.
  ASSERT_EQ(doc.Parse("<E a=\"Y\" b=\"\" c=\"j\" n=\"-12x\" e=\"\">"
                      "<b>J</b><e>7</e><d>1</d><t>x#20;#20;y</t><leer/></E>"),
            tinyxml2::XML_SUCCESS);
  const tinyxml2::XMLElement* p = doc.FirstChildElement();
  struct FlagCase {
    const wchar_t* name;
    BOOL def;
    BOOL expected;
  };
  // The default counts only where neither attribute nor child element exists. The element leer
  // exists without text and so gives FALSE against a default of TRUE.
  const FlagCase flags[] = {
      {L"a", FALSE, TRUE},     // attribute
      {L"b", FALSE, TRUE},     // empty attribute: the child element
      {L"c", TRUE, FALSE},     // lower-case j is no yes
      {L"d", FALSE, TRUE},     // child element only
      {L"leer", TRUE, FALSE},  // child element without text
      {L"fehlt", TRUE, TRUE},  // neither: the default
  };
  for (const auto& f : flags) {
    // The start value 2 is neither TRUE nor FALSE, so a reader that leaves the variable untouched
    // is noticed.
    BOOL v = 2;
    ReadXmlBool(p, f.name, v, f.def);
    EXPECT_EQ(v, f.expected) << CString(f.name);
  }
  int n = 5;
  ReadXmlInt(p, L"n", n);
  // The number is read up to the first character that does not fit: -12x gives -12.
  EXPECT_EQ(n, -12);
  // The attribute is empty, so the value comes from the child element, as with flags.
  ReadXmlInt(p, L"e", n);
  EXPECT_EQ(n, 7);
  ReadXmlInt(p, L"fehlt", n);
  // A missing name sets 0 and does not keep the 7 from the call before.
  EXPECT_EQ(n, 0);
  ReadXmlInt(nullptr, L"n", n);
  EXPECT_EQ(n, 0);
  CString t;
  ReadXmlText(p, L"t", t, L"def");
  EXPECT_EQ(t, CString(L"x  y"));
  ReadXmlText(p, L"leer", t, L"def");
  // An element that is present but empty means an empty text; the default is only for a missing
  // element.
  EXPECT_EQ(t, CString());
  ReadXmlText(p, L"a", t, L"def");  // attributes are not texts
  EXPECT_EQ(t, CString(L"def"));
}

TEST(XmlValuesTest, WritersSkipDefaults) {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* p = doc.NewElement("E");
  // The document created the element and owns it, but it is printed only once it is inserted.
  doc.InsertEndChild(p);
  // Flags are compared as yes or no and not by number: TRUE and 5 both mean yes, so nothing is
  // written.
  WriteXmlBool(p, L"gleich", TRUE, 5);
  WriteXmlBool(p, L"anders", FALSE, TRUE);
  // Integers have 0 as their default, which matches what the reader gives for a missing value.
  WriteXmlInt(p, L"null", 0);
  WriteXmlInt(p, L"zahl", -3);
  COleDateTime invalid;
  // A date without a valid status is left out, so no made-up date gets into the file.
  invalid.SetStatus(COleDateTime::invalid);
  WriteXmlDate(p, L"datum", invalid);
  WriteXmlText(p, L"leer", L"");
  WriteXmlText(p, L"wie", L"vorgabe", L"vorgabe");
  WriteXmlText(p, L"text", L"\u00E4");
  // A null entry writes no id, and a null element in the next call is accepted without any effect.
  WriteXmlEntryId(p, nullptr);
  WriteXmlBool(nullptr, L"x", TRUE, FALSE);
  // The compact printer adds no line breaks or indentation, so the whole output can be compared as
  // one string.
  tinyxml2::XMLPrinter printer(nullptr, true);
  doc.Print(&printer);
  // The entity's ampersand is escaped once more by the XML itself.
  EXPECT_STREQ(printer.CStr(), "<E anders=\"N\" zahl=\"-3\"><text>&amp;#228;</text></E>");
}

TEST(XmlValuesTest, FactoryKnowsTheFourTypeNamesExactly) {
  std::unique_ptr<CObject> root(CreateEntryByTypeName(L"ProjektRoot"));
  std::unique_ptr<CObject> folder(CreateEntryByTypeName(L"Ordner"));
  std::unique_ptr<CObject> entry(CreateEntryByTypeName(L"Eintrag"));
  std::unique_ptr<CObject> note(CreateEntryByTypeName(L"DataNote"));
  // The pointer is tested first, so an unknown name fails the check instead of calling through
  // null.
  EXPECT_TRUE(root && root->IsKindOf(RUNTIME_CLASS(CProjektRoot)));
  EXPECT_TRUE(folder && folder->IsKindOf(RUNTIME_CLASS(COrdner)));
  EXPECT_TRUE(entry && entry->IsKindOf(RUNTIME_CLASS(CEintrag)));
  EXPECT_TRUE(note && note->IsKindOf(RUNTIME_CLASS(CDataNote)));
  // Names are matched with their case, and an unknown or empty name gives null, which a caller
  // must expect.
  EXPECT_EQ(std::unique_ptr<CObject>(CreateEntryByTypeName(L"ordner")), nullptr);
  EXPECT_EQ(std::unique_ptr<CObject>(CreateEntryByTypeName(L"")), nullptr);
}

TEST(XmlValuesTest, ChildReaderTakesTypeOfSkipsWhatIsNoChildEntryAndReadsIds) {
  StateHomeScope stateHome;
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse("<P>"
                      "<Ordner iID=\"17\"><Bezeichnung>F</Bezeichnung></Ordner>"
                      "<Ordner TypeOf=\"Eintrag\" Status=\"1\"><Bezeichnung>E</Bezeichnung></Ordner>"
                      "<Ordner TypeOf=\"DataNote\"/>"
                      "<Ordner TypeOf=\"ProjektRoot\"/>"
                      "<Ordner TypeOf=\"Unbekannt\"/>"
                      "<Eintrag/>"
                      "</P>"),
            tinyxml2::XML_SUCCESS);
  CProjektTestDocument document;
  COrdner parent;
  CObArray* pArray = new CObArray;
  // The array is not empty at the start, which shows that reading replaces the contents and does
  // not append to them.
  pArray->Add(new CEintrag);  // replaced by what is read
  // Two of the six elements remain. The first is a folder by its tag, the second an entry because
  // TypeOf outranks the tag. DataNote, ProjektRoot and the unknown type are no child entries, and
  // the last element has a tag other than the one asked for.
  ReadChildEntryElements(doc.FirstChildElement(), L"Ordner", pArray, &document, &parent);
  ASSERT_EQ(pArray->GetSize(), 2);
  auto* pFolder = DYNAMIC_DOWNCAST(COrdner, pArray->GetAt(0));
  auto* pEntry = DYNAMIC_DOWNCAST(CEintrag, pArray->GetAt(1));
  ASSERT_NE(pFolder, nullptr);
  ASSERT_NE(pEntry, nullptr);
  EXPECT_EQ(pFolder->m_strBezeichnung, CString(L"F"));
  EXPECT_EQ(pEntry->m_nStatus, 1);
  // Parent and owner array are set while reading, so the new entries are complete members of the
  // tree without a further step.
  EXPECT_EQ(pFolder->GetParentEntry(), &parent);
  EXPECT_EQ(pEntry->GetOwnerArray(), pArray);
  ASSERT_NE(pFolder->GetDataNote(), nullptr);
  EXPECT_EQ(pFolder->GetDataNote()->GetNumber(), 17);
  // Attaching raised the document's counter past the number read.
  EXPECT_GE(document.GetRunningNumber(), 17);
  // This element had no iID, so it takes the next number after the 17 read before it: 18. With a
  // counter that stayed behind, a later entry could get 17 a second time.
  EXPECT_EQ(pEntry->GetDataNote()->GetNumber(), 18);
  DeleteEntryArray(pArray);
  // The function takes the pointer by reference and sets it to null, so no pointer to the deleted
  // array is left behind.
  EXPECT_EQ(pArray, nullptr);
}

}  // namespace
