// Project files that do not load: each gives its message, in German and in
// English, and leaves the document emptied and without a path, so that no
// later save can write the empty project over the file.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ProjectFileTestData.h"
#include "framework/model/AppTreeEntry.h"

namespace kvtest {
namespace {

// Makes project files that cannot be loaded, opens each in a document that already holds a sample
// project, and compares the messages and what is left of the document. Binary cases alter the good
// bytes of the sample or store odd objects through HeaderAnd and RootHolding; XML cases are plain
// text. Both tables run once in German and once in English through ExpectFailedOpen, which refills
// the shared document at its end, so that the next case starts from the sample again. Missing
// files are checked apart, and so is XML with unusual top elements or types, which does load.
const wchar_t kInvalidDe[] = L"Die Datei hat ein ung\u00FCltiges Dateiformat.";
const wchar_t kInvalidEn[] = L"The file has an invalid format.";
const wchar_t kNewerDocDe[] = L"Die Datei wurde mit einer neueren Programmversion erstellt.";
const wchar_t kNewerDocEn[] = L"This file was created with a newer program version.";
// English words this differently for a record than for the document header. The German cases
// expect kNewerDocDe for both, so there is no German counterpart.
const wchar_t kNewerEntryEn[] = L"This file was created with a newer version of the program.";
const wchar_t kOpenFailedDe[] = L"Die Datei konnte nicht ge\u00F6ffnet werden: ";
const wchar_t kOpenFailedEn[] = L"The file could not be opened: ";

// The iterator range keeps zero bytes, which a binary project is full of; a C string would end at
// the first one.
std::string AsString(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Overwrites four bytes in place, lowest byte first, as the archive stores an int: 2 becomes 02 00
// 00 00. The string does not grow, so at + 4 must lie within it.
void SetInt32At(std::string& s, std::size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The offset just behind the first occurrence. In the archive a class name is followed directly by
// the object's own data, so for a record class this is where its version number begins. A missing
// name fails the test and gives 0, so the caller still has a valid index.
std::size_t After(const std::string& s, const std::string& what) {
  const std::size_t at = s.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  return at == std::string::npos ? 0 : at + what.size();
}

// The document header followed by whatever object the case stores.
std::string HeaderAnd(const std::function<void(CArchive&)>& store) {
  CMemFile file;
  CArchive ar(&file, CArchive::store);
  // The literal 1 is an int and takes four bytes: the document version that the sample also
  // carries at offset 26.
  ar << CString(kProjectFileMagic) << 1;
  store(ar);
  // The archive buffers what it writes; the bytes are complete in the memory file only after
  // Close.
  ar.Close();
  return AsString(file.GetBytes());
}

// A root whose folder array holds the children (taken out again before the
// root goes, and each deleted once).
std::string RootHolding(std::vector<CObject*> children) {
  CProjektRoot root;
  CObArray* pArray = root.GetChildArray(L"Ordner");
  for (CObject* p : children) pArray->Add(p);
  std::string bytes = HeaderAnd([&](CArchive& ar) { ar.WriteObject(&root); });
  pArray->RemoveAll();
  // The set drops repeated pointers: for the case that passes the same folder twice, a loop over
  // the vector would delete it twice.
  for (CObject* p : std::set<CObject*>(children.begin(), children.end())) delete p;
  return bytes;
}

class ProjectFileLoadFailure : public ProjectFileTestBase {
 protected:
  struct Case {
    const char* name;
    std::function<std::string(const std::string& good)> make;
    // Null means that only the framework's report is expected, as for truncated data or a wrong
    // object.
    const wchar_t* ownDe;  // the program's own message, or null
    const wchar_t* ownEn;
  };

  // Opens bytes written to a file into the sample document (which carries an
  // old path) and checks the messages and the document after the failure.
  void ExpectFailedOpen(const std::string& bytes, const char* pszFile, const wchar_t* pszOwn, bool bFrameworkReport,
                        const wchar_t* pszFrameworkPrefix) {
    const std::string file = m_dir.sub(pszFile);
    WriteBytes(file, bytes);
    const CString path(kv::os::BytesToWide(file));
    // Without an old path, the check for an empty path below would pass even if the failed open
    // never cleared it.
    m_doc->SetPathName(m_dir.wsub(L"vorher.kvlprj").c_str());
    CProjektRoot* pRoot = Root();
    // The message box record is shared by all cases; cleared here, it holds only what this open
    // shows.
    m_box.m_shown.clear();

    EXPECT_FALSE(m_doc->OnOpenDocument(path));

    // Walks through the messages in the order shown: the program's own first, then the
    // framework's. At the end it must equal their number, so an extra message fails the case too.
    std::size_t next = 0;
    if (pszOwn) {
      ASSERT_GT(m_box.m_shown.size(), next);
      EXPECT_EQ(m_box.m_shown[next].text, CString(pszOwn));
      // 0xF0 masks the icon bits of the message box type; the buttons are not compared.
      EXPECT_EQ(m_box.m_shown[next].type & 0xF0, MB_ICONSTOP);
      ++next;
    }
    // The prefix is read only in this branch, which is why the XML cases can pass null for it.
    if (bFrameworkReport) {
      ASSERT_GT(m_box.m_shown.size(), next);
      EXPECT_EQ(m_box.m_shown[next].text.Find(CString(pszFrameworkPrefix) + path), 0) << m_box.m_shown[next].text;
      EXPECT_EQ(Occurrences(m_box.m_shown[next].text, path), 1) << m_box.m_shown[next].text;
      ++next;
    }
    EXPECT_EQ(m_box.m_shown.size(), next);

    // Emptied: the same root object, no folders, entries or backups; no path.
    EXPECT_EQ(Root(), pRoot);
    EXPECT_EQ(ProjectTreeDepth(Root()), 0);
    EXPECT_TRUE(Root()->m_Backups.empty());
    EXPECT_TRUE(m_doc->GetPathName().IsEmpty());
    EXPECT_FALSE(m_doc->IsModified());
    // A later save has no file to write to: the failed file stays as it was.
    EXPECT_FALSE(m_doc->DoFileSave());
    EXPECT_EQ(ReadBytes(file), bytes);
    // The same bytes through the entry point for tools: no document.
    const auto pTool = LoadProjectDocumentFromBytes(
        CProjektDokument::IsXmlProjectPath(path) ? ProjectFileForm::Xml : ProjectFileForm::Binary, bytes.data(),
        bytes.size());
    EXPECT_FALSE(pTool);
    // The open above emptied the document, which the following cases share.
    BuildSample(*m_doc);
  }
};

TEST_F(ProjectFileLoadFailure, BinaryFilesThatDoNotLoad) {
  const std::string good = AsString(m_doc->StoreBinaryProjectBytes());
  const std::vector<Case> cases = {
      {"zero length", [](const std::string&) { return std::string(); }, kInvalidDe, kInvalidEn},
      {"no text at the start", [](const std::string&) { return std::string("\x05\x41", 2); }, kInvalidDe, kInvalidEn},
      {"other magic",
       [](std::string s) {
         // Four bytes of string marker and length come first, then two bytes for each character:
         // index 10, the last of the eleven, has its low byte at 24.
         s[2 * 10 + 4] = 'X';  // KELVARO_DOX
         return s;
       },
       kInvalidDe, kInvalidEn},
      {"magic in lower case",
       [](std::string s) {
         // Touches only the low bytes at 4, 6 and so on up to 24; the high bytes between them stay
         // zero.
         for (int i = 0; i < 11; ++i) s[4 + 2 * i] = static_cast<char>(std::tolower(s[4 + 2 * i]));
         return s;
       },
       kInvalidDe, kInvalidEn},
      {"newer document version",
       [](std::string s) {
         // The version follows the magic: 4 + 2 * 11 = 26. The sample holds 1 there, so 2 is the
         // first version too new.
         SetInt32At(s, 26, 2);
         return s;
       },
       kNewerDocDe, kNewerDocEn},
      {"newer root record",
       [](std::string s) {
         // The sample's root record has version 2, so 3 is the lowest number that is refused.
         SetInt32At(s, After(s, "CProjektRoot"), 3);
         return s;
       },
       kNewerDocDe, kNewerEntryEn},
      {"newer folder record",
       [](std::string s) {
         SetInt32At(s, After(s, "COrdner"), 2);
         return s;
       },
       kNewerDocDe, kNewerEntryEn},
      {"newer entry record",
       [](std::string s) {
         SetInt32At(s, After(s, "CEintrag"), 2);
         return s;
       },
       kNewerDocDe, kNewerEntryEn},
      {"truncated in the tree", [](const std::string& s) { return s.substr(0, s.size() / 2); }, nullptr, nullptr},
      {"truncated in the backup list", [](const std::string& s) { return s.substr(0, s.size() - 3); }, nullptr,
       nullptr},
      {"unknown class name",
       [](std::string s) {
         // Replaces the last letter, giving CEintraX. The length stays the same, so only the name
         // is wrong and the rest of the stream keeps its place.
         s[After(s, "CEintrag") - 1] = 'X';
         return s;
       },
       nullptr, nullptr},
      {"first object is a folder",
       [](const std::string&) {
         COrdner folder;
         return HeaderAnd([&](CArchive& ar) { ar.WriteObject(&folder); });
       },
       nullptr, nullptr},
      {"no root object", [](const std::string&) { return HeaderAnd([](CArchive& ar) { ar.WriteObject(nullptr); }); },
       nullptr, nullptr},
      {"project root inside the tree", [](const std::string&) { return RootHolding({new CProjektRoot}); }, nullptr,
       nullptr},
      {"bare tree entry inside the tree", [](const std::string&) { return RootHolding({new CTreeEntry}); }, nullptr,
       nullptr},
      {"one folder twice (back reference)",
       [](const std::string&) {
         auto* pFolder = new COrdner;
         return RootHolding({pFolder, pFolder});
       },
       nullptr, nullptr},
      {"element count beyond the data",
       [](std::string s) {
         const std::size_t at = After(s, "CObArray");
         // The count is a 16-bit number, low byte first: FE FF is 65534. FF FF would not do, as it
         // announces a 32-bit count instead.
         s[at] = '\xFE';
         s[at + 1] = '\xFF';
         return s;
       },
       nullptr, nullptr},
      {"folders nested too deeply",
       [](const std::string&) {
         CProjektDokument deep;
         CTreeEntry* pParent = deep.GetProjektRoot();
         // One folder below the other, one level more than kMaxProjectNesting allows.
         for (int i = 0; i < kMaxProjectNesting + 1; ++i) {
           auto* p = new COrdner;
           CObArray* pArray = pParent->GetChildArray(L"Ordner");
           InsertChildEntry(p, pArray, pParent, FALSE);
           pParent = p;
         }
         // Written as the archive writes any tree; the document's own save refuses it.
         return HeaderAnd([&](CArchive& ar) { ar.WriteObject(deep.GetProjektRoot()); });
       },
       nullptr, nullptr},
  };
  for (bool bEnglish : {false, true}) {
    std::unique_ptr<EnglishResources> english;
    // Lives until the end of this pass, so it covers every case of the inner loop.
    if (bEnglish) english = std::make_unique<EnglishResources>();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (bEnglish ? " (English)" : " (German)"));
      // The good bytes were stored once before the loops, and each case derives its own from them,
      // so no case sees another's changes. The framework reports in every binary case, also after
      // an own message.
      ExpectFailedOpen(c.make(good), "kaputt.kvlprj", bEnglish ? c.ownEn : c.ownDe, true,
                       bEnglish ? kOpenFailedEn : kOpenFailedDe);
    }
  }
}

TEST_F(ProjectFileLoadFailure, XmlFilesThatDoNotLoad) {
  std::string deep = "<KelvaroProject><ProjektRoot>";
  // Only the folders count towards the limit; the two elements around them do not.
  for (int i = 0; i < kMaxProjectNesting + 1; ++i) deep += "<Ordner>";
  for (int i = 0; i < kMaxProjectNesting + 1; ++i) deep += "</Ordner>";
  deep += "</ProjektRoot></KelvaroProject>";
  std::string tooDeepToParse;
  for (int i = 0; i < 150; ++i) tooDeepToParse += "<Ordner>";
  for (int i = 0; i < 150; ++i) tooDeepToParse += "</Ordner>";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"zero length", ""},
      {"not XML", "Kelvaro Projekt"},
      {"malformed", "<KelvaroProject><ProjektRoot></KelvaroProject>"},
      {"declaration only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"},
      {"truncated", m_doc->StoreXmlProjectText().substr(0, 300)},
      {"folders nested too deeply", deep},
      {"elements nested too deeply to parse", tooDeepToParse},
  };
  for (bool bEnglish : {false, true}) {
    std::unique_ptr<EnglishResources> english;
    if (bEnglish) english = std::make_unique<EnglishResources>();
    for (const auto& [name, bytes] : cases) {
      SCOPED_TRACE(std::string(name) + (bEnglish ? " (English)" : " (German)"));
      const CString path(m_dir.wsub(L"kaputt.xkvlprj").c_str());
      // The XML form shows a single message that already names the path, so it is passed as the
      // program's own and no framework report is expected.
      const CString expected =
          CString(bEnglish ? L"Error loading XML file: " : L"Fehler beim Laden der XML-Datei: ") + path;
      // The extension matters: by it ExpectFailedOpen chooses the XML form for its second load
      // from memory.
      ExpectFailedOpen(bytes, "kaputt.xkvlprj", expected.GetString(), false, nullptr);
    }
  }
}

TEST_F(ProjectFileLoadFailure, MissingFiles) {
  // XML: emptied first, then the message with the path.
  const CString missingXml(m_dir.wsub(L"fehlt.xkvlprj").c_str());
  m_doc->SetPathName(m_dir.wsub(L"vorher.kvlprj").c_str());
  EXPECT_FALSE(m_doc->OnOpenDocument(missingXml));
  ASSERT_EQ(m_box.m_shown.size(), 1u);
  EXPECT_EQ(m_box.m_shown[0].text, CString(L"Fehler beim Laden der XML-Datei: ") + missingXml);
  EXPECT_EQ(ProjectTreeDepth(Root()), 0);
  EXPECT_TRUE(m_doc->GetPathName().IsEmpty());

  // Binary: a file that cannot be opened leaves the document as it was,
  // with its own path.
  BuildSample(*m_doc);
  const std::wstring before = m_dir.wsub(L"vorher.kvlprj");
  m_doc->SetPathName(before.c_str());
  m_box.m_shown.clear();
  EXPECT_FALSE(m_doc->OnOpenDocument(m_dir.wsub(L"fehlt.kvlprj").c_str()));
  ASSERT_EQ(m_box.m_shown.size(), 1u);
  EXPECT_EQ(m_box.m_shown[0].text.Find(kOpenFailedDe), 0);
  EXPECT_EQ(m_box.m_shown[0].text,
            kOpenFailedDe + CString(m_dir.wsub(L"fehlt.kvlprj").c_str()) + L"\nDie Datei wurde nicht gefunden.");
  // Depth 3 and two backups are the sample as BuildSample made it just above.
  EXPECT_EQ(ProjectTreeDepth(Root()), 3);
  EXPECT_EQ(Root()->m_Backups.size(), 2u);
  EXPECT_EQ(m_doc->GetPathName(), CString(before.c_str()));
}

TEST_F(ProjectFileLoadFailure, XmlTopElementAndTypesAsWritten) {
  struct Case {
    const char* name;
    const char* xml;
    const wchar_t* label;  // of the root
    // Direct children of the root only. A TypeOf of Eintrag on an Ordner element still counts
    // here, since the element name decides the array.
    int folders;
    int entries;
  } cases[] = {
      {"top element is the root itself",
       "<ProjektRoot><Bezeichnung>A</Bezeichnung><Ordner><Bezeichnung>F</Bezeichnung></Ordner></ProjektRoot>", L"A", 1,
       0},
      {"other top element holding a root",
       "<Irgendwas><ProjektRoot><Bezeichnung>B</Bezeichnung><Eintrag/></ProjektRoot></Irgendwas>", L"B", 0, 1},
      {"a folder element typed as an entry",
       "<KelvaroProject><ProjektRoot><Ordner TypeOf=\"Eintrag\"/></ProjektRoot></KelvaroProject>", L"", 1, 0},
      {"unknown types and nested roots are skipped",
       "<KelvaroProject><ProjektRoot><Ordner TypeOf=\"ordner\"/><Ordner TypeOf=\"DataNote\"/>"
       "<Ordner TypeOf=\"ProjektRoot\"/><Eintrag/></ProjektRoot></KelvaroProject>",
       L"", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.xml;
    // The form is given outright, so no path or extension plays a part.
    auto pDoc = LoadProjectDocumentFromBytes(ProjectFileForm::Xml, text.data(), text.size());
    ASSERT_NE(pDoc, nullptr);
    CProjektRoot* pRoot = pDoc->GetProjektRoot();
    EXPECT_EQ(pRoot->m_strBezeichnung, CString(c.label));
    // The array can be null when the root has no such children, which counts as 0.
    EXPECT_EQ(pRoot->GetFolderArray() ? pRoot->GetFolderArray()->GetSize() : 0, c.folders);
    EXPECT_EQ(pRoot->GetEntryArray() ? pRoot->GetEntryArray()->GetSize() : 0, c.entries);
    EXPECT_TRUE(IsLoadableProjectTree(pRoot));
  }
  // Skipped elements are dropped without a message.
  EXPECT_TRUE(m_box.m_shown.empty());
}

}  // namespace
}  // namespace kvtest
