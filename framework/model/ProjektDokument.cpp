/*
 * Loads and saves a project, a tree under one root entry with its backup list, as a binary archive
 * or as XML, the path deciding which. Loading goes from OnOpenDocument through size, format and
 * nesting checks into a fresh root, whose contents AdoptLoadedRoot then moves into the document.
 * Saving asks MayOverwrite first, places the ZIP passwords, builds the whole file in memory and
 * hands the bytes to WriteProjectFile. Both directions share m_knownFiles, the identities by which
 * a later save notices a foreign change. AutoSave runs the same save path with m_bAutoSaving set,
 * which turns questions and message boxes into status text.
 */
#include "framework/model/ProjektDokument.h"

#include "framework/model/ProgramState.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include <tinyxml2.h>

#include "engine/MirrorConfig.h"
#include "engine/MirrorOptions.h"
#include "framework/model/Eintrag.h"
#include "framework/model/Ordner.h"
#include "framework/model/ProjectFile.h"
#include "framework/model/ProjektRoot.h"
#include "framework/model/TreeHints.h"
#include "framework/model/TreeVisitors.h"
#include "framework/model/ZipPasswordVault.h"
#include "framework/util/CommandLine.h"
#include "framework/util/JobList.h"
#include "framework/util/LangText.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Exceptions.h"
#include "platform/mfc/MemFile.h"
#include "platform/mfc/MirrorFile.h"
#include "platform/os/Encoding.h"
#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"

// IMPLEMENT_SERIAL lets an archive create an object of these classes by its stored class name,
// which is why LoadHeader has to guard against a document that turns up inside a tree.
IMPLEMENT_SERIAL(CProjektDokument, CTreeDocument, 1)
IMPLEMENT_SERIAL(CXMLProjektDokument, CProjektDokument, 1)

namespace {

// A project document is never an object inside a project file; a file that
// names one inside the tree is refused instead of starting a second load.
thread_local int t_nProjectLoads = 0;

// Counts the running load for as long as it lives. The destructor also runs when LoadHeader
// throws, so a failed load cannot leave the counter raised and block later loads on the same
// thread.
struct ProjectLoadScope {
  ProjectLoadScope() { ++t_nProjectLoads; }
  ~ProjectLoadScope() { --t_nProjectLoads; }
  ProjectLoadScope(const ProjectLoadScope&) = delete;
  ProjectLoadScope& operator=(const ProjectLoadScope&) = delete;
};

// The archive name "." marks the in-memory clone archives, which skip child
// arrays; a whole project must never be read as one.
CString ArchiveNameFor(const CString& strName) { return strName == L"." ? CString(L"./") : strName; }

// The refusal of a project that holds more backups than a project may, the
// same for both forms.
void ShowTooManyBackups(const CString& strName) {
  CString strText;
  strText.Format(GetLangText(L"%s: Die Datei enth\u00E4lt mehr als %d Sicherungen und wird nicht ge\u00F6ffnet.",
                             L"%s: The file holds more than %d backups and is not opened.")
                     .GetString(),
                 strName.GetString(), static_cast<int>(velm::kMaxMirrorConfigJobs));
  AfxMessageBox(strText, MB_OK | MB_ICONSTOP);
}

void ShowXmlLoadError(const CString& strName) {
  CString strText;
  strText.Format(L"%s: %s", GetLangText(L"Fehler beim Laden der XML-Datei", L"Error loading XML file"), strName);
  AfxMessageBox(strText, MB_OK | MB_ICONSTOP);
}

// The levels of folder and entry elements below pElement, as the tree
// readers descend into them; the parser already bounds the nesting.
int XmlEntryDepth(const tinyxml2::XMLElement* pElement) {
  // Children with other names are skipped together with everything below them. An Ordner that
  // holds an Eintrag gives 2, and an element without such children gives 0.
  int nDepth = 0;
  for (const tinyxml2::XMLElement* pChild = pElement->FirstChildElement(); pChild;
       pChild = pChild->NextSiblingElement()) {
    const char* pszName = pChild->Name();
    if (std::string_view(pszName) != "Ordner" && std::string_view(pszName) != "Eintrag") continue;
    const int nChild = 1 + XmlEntryDepth(pChild);
    if (nChild > nDepth) nDepth = nChild;
  }
  return nDepth;
}

// A project file above the limit is refused by its size alone, before it
// is read: a file of hundreds of megabytes would take the machine's memory.
BOOL RefuseOversizedProjectFile(LPCTSTR lpszPathName) {
  // TRUE means refused, with the message already shown. A path that cannot be examined or is no
  // regular file gives FALSE, so that the open that follows reports the trouble. A file of exactly
  // kMaxProjectFileBytes still passes.
  struct stat st {};
  if (::stat(kv::os::WideToBytes(CString(lpszPathName).GetStdString()).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) <= kMaxProjectFileBytes)
    return FALSE;
  CString strText;
  strText.Format(GetLangText(L"%s: Die Datei ist gr\u00F6\u00DFer als %d MB und wird nicht ge\u00F6ffnet; so gro\u00DF "
                             L"ist keine Projektdatei.",
                             L"%s: The file is larger than %d MB and is not opened; no project file is that large.")
                     .GetString(),
                 CString(lpszPathName).GetString(), static_cast<int>(kMaxProjectFileBytes >> 20));
  AfxMessageBox(strText, MB_OK | MB_ICONSTOP);
  return TRUE;
}

// More elements than a project holds: refused before the parser builds them.
BOOL HasTooManyXmlElements(const void* pData, std::size_t nSize) {
  // Counts '<' characters instead of parsing, so closing tags, comments and the declaration count
  // as well: "<a><b/></a>" gives 3 for two elements. The count is therefore never below the number
  // of elements, and the scan needs no extra memory.
  const auto* p = static_cast<const char*>(pData);
  std::size_t nCount = 0;
  for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '<', nSize - (q - p)))) != nullptr; ++q)
    if (++nCount > kMaxXmlProjectElements) return TRUE;
  return FALSE;
}

// Gives the stored form of a configuration, so that two configurations can be compared by their
// bytes without a comparison for each field. The serializer works on copies, which leaves the
// caller's objects untouched, and the archive is closed before the bytes are taken so that its
// buffer has reached the file.
std::vector<BYTE> MirrorConfigBytes(const velm::MirrorOptions& options, const std::vector<velm::BackupJob>& jobs) {
  velm::MirrorOptions optionsCopy = options;
  std::vector<velm::BackupJob> jobsCopy = jobs;
  CMemFile file;
  CArchive ar(&file, CArchive::store);
  velm::SerializeMirrorConfig(ar, optionsCopy, jobsCopy);
  ar.Close();
  return file.GetBytes();
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, contents

CProjektDokument::CProjektDokument() : m_pRoot(new CProjektRoot) { m_pRoot->AttachToDocument(this); }

CProjektDokument::~CProjektDokument() {
  ForgetCurrentProjectDocument(this);
  delete m_pRoot;
  m_pRoot = nullptr;
}

// The framework's open calls back into here. The flag tells LoadBinaryProject afterwards whether
// the old contents are already gone. The root may be null after ReplaceRootEntry, hence the test.
void CProjektDokument::DeleteContents() {
  if (m_bInBinaryOpen) m_bEmptiedByOpen = TRUE;
  if (m_pRoot) m_pRoot->DeleteChildren();
}

BOOL CProjektDokument::OnNewDocument() {
  if (!CDocument::OnNewDocument()) return FALSE;
  if (!m_pRoot) {
    m_pRoot = new CProjektRoot;
    m_pRoot->AttachToDocument(this);
  }
  // A new project is written in the current layout, also under NOUPDATE.
  m_nReadVersion = kCurrentVersion;
  // A new project has no file behind it, so identities from the project before must not lead to a
  // question at its first save.
  m_knownFiles.clear();
  m_pRoot->m_nReadVersion = CProjektRoot::kClassVersion;
  m_pRoot->Reset();
  return TRUE;
}

void CProjektDokument::OnCloseDocument() {
  // The deferred jobs run while the document and its tree still exist; after the close they could
  // meet deleted entries.
  GetJobList().RunAllJobs();
  CTreeDocument::OnCloseDocument();
}

void CProjektDokument::OnDocumentChanged() {
  SetModifiedFlag(TRUE);
  if (m_pRoot) m_pRoot->UpdateStatusBar();
}

CTreeEntry* CProjektDokument::GetRootEntry() { return m_pRoot; }

// The mark hint goes to the root's top document, which need not be this one. When the entry was no
// project root the document has no root left and no hint is sent.
void CProjektDokument::SetRootEntry(CTreeEntry* pEntry) {
  ReplaceRootEntry(pEntry);
  if (!m_pRoot) return;
  CTreeMark mark(0, m_pRoot);
  if (CTreeDocument* pTop = m_pRoot->GetTopDocument()) pTop->UpdateAllViews(nullptr, kHintMark, &mark);
}

// Takes ownership of a project root. Passing the current root again changes nothing: it is neither
// attached a second time nor deleted. Null or an entry of another class leaves m_pRoot null and
// still deletes the old root, so callers must expect a document without a root.
void CProjektDokument::ReplaceRootEntry(CTreeEntry* pEntry) {
  CProjektRoot* pOld = m_pRoot;
  m_pRoot = DYNAMIC_DOWNCAST(CProjektRoot, pEntry);
  if (m_pRoot && m_pRoot != pOld) m_pRoot->AttachToDocument(this);
  if (pOld && pOld != m_pRoot) delete pOld;
}

void CProjektDokument::FillTreeCtrl(CTreeCtrl* pTree) {
  if (!pTree || !m_pRoot) return;
  pTree->DeleteAllItems();
  m_pRoot->InsertIntoTree(pTree, TVI_ROOT, 0);
}

void CProjektDokument::AcceptAlongPath(const CString& strPath, CSpider* pSpider) {
  if (m_pRoot && pSpider) m_pRoot->AcceptAlongPath(strPath, pSpider);
}

void CProjektDokument::AcceptSpider(CSpider* pSpider) {
  if (m_pRoot && pSpider) m_pRoot->AcceptSpider(pSpider);
}

BOOL CProjektDokument::IsXmlProjectPath(const CString& strPath) {
  const CString strExtension(kXmlProjectExtension);
  // The path may be as short as the extension itself, so a file named just ".XKVLPRJ" counts as
  // XML.
  if (strPath.GetLength() < strExtension.GetLength()) return FALSE;
  return strPath.Right(strExtension.GetLength()).CompareNoCase(strExtension) == 0 ? TRUE : FALSE;
}

// A backup counts only when saving is switched on and a password is really there. WriteProjectFile
// narrows the file's mode by this answer.
BOOL CProjektDokument::HoldsSavedPassword() const {
  if (!m_pRoot) return FALSE;
  for (const velm::BackupJob& job : m_pRoot->m_Backups)
    if (job.pair.saveZipPassword && !job.pair.zipPassword.empty()) return TRUE;
  return FALSE;
}

// Owns pLoaded from here on: either its contents move over and the emptied object is deleted, or
// it becomes the root itself because the document had none. Callers must not touch pLoaded
// afterwards.
void CProjektDokument::AdoptLoadedRoot(CProjektRoot* pLoaded) {
  if (m_pRoot && m_pRoot != pLoaded) {
    // The root object stays the same across loads; views keep pointing at it.
    m_pRoot->TakeOverContents(pLoaded);
    delete pLoaded;
  } else {
    m_pRoot = pLoaded;
  }
  m_pRoot->SetParentEntry(nullptr);
  m_pRoot->AttachToDocument(this);
}

void CProjektDokument::TakeOverProject(CProjektDokument& loaded) {
  if (&loaded == this || !loaded.m_pRoot) return;
  CProjektRoot* pLoaded = loaded.m_pRoot;
  // The other document gets a new root before its old one is used here. Otherwise both documents
  // would own the same root, and the destructor of the other would delete it a second time.
  loaded.m_pRoot = new CProjektRoot;
  loaded.m_pRoot->AttachToDocument(&loaded);
  DeleteContents();
  AdoptLoadedRoot(pLoaded);
  m_nReadVersion = loaded.m_nReadVersion;
  m_knownFiles = std::move(loaded.m_knownFiles);
  // A moved-from map is valid but its contents are unspecified, so it is emptied explicitly.
  loaded.m_knownFiles.clear();
  m_bAdjustedOnLoad = loaded.m_bAdjustedOnLoad;
  m_bRefusedChangedFile = FALSE;
  m_strAutoSaveError.Empty();
  SetPathName(loaded.GetPathName(), FALSE);
  // Taken over instead of cleared: a project whose values were adjusted while loading has to stay
  // modified in its new document too.
  SetModifiedFlag(loaded.IsModified());
}

void CProjektDokument::ForgetFailedLoad() {
  DeleteContents();
  m_knownFiles.clear();
  // Without the path, saving asks for a name: the file that failed to load
  // is never overwritten with the emptied project.
  m_strPathName.Empty();
  SetModifiedFlag(FALSE);
}

// ---------------------------------------------------------------------------
// Binary form

void CProjektDokument::Serialize(CArchive& ar) {
  if (ar.IsStoring())
    StoreHeader(ar);
  else
    LoadHeader(ar);
}

void CProjektDokument::StoreHeader(CArchive& ar) {
  // A tree deeper than the loader accepts is refused while storing, before the first byte, because
  // the file could not be opened again.
  if (m_pRoot && ProjectTreeDepth(m_pRoot) > kMaxProjectNesting)
    AfxThrowArchiveException(CArchiveException::genericException, ar.m_strFileName);
  // Has to come before the writing, since the records below are stored with the versions raised
  // here.
  if (NOUPDATE) RaiseVersionsForStore();
  ar << CString(kProjectFileMagic);
  ar << static_cast<int>(NOUPDATE ? m_nReadVersion : m_nCurrentVersion);
  ar.WriteObject(m_pRoot);
}

// The two steps for the root build on each other. A root read as version 0 goes to 1 first; if it
// has a backup or changed default options, its bytes differ from those of an empty default
// configuration and it goes on to 2. Without either it stays at 1. Versions that are high enough
// already are left alone.
void CProjektDokument::RaiseVersionsForStore() {
  if (!m_pRoot) return;
  // A record of version 0 holds no fields, yet the current fields follow it:
  // written so, the file could not be read back.
  if (m_pRoot->m_nReadVersion < 1) m_pRoot->m_nReadVersion = 1;
  // A version-1 root has no place for the backup configuration; keeping that
  // version would drop the backups (and changed default options) unseen.
  if (m_pRoot->m_nReadVersion < 2 && MirrorConfigBytes(m_pRoot->m_DefaultOptions, m_pRoot->m_Backups) !=
                                         MirrorConfigBytes(velm::MakeDefaultMirrorOptions(), {}))
    m_pRoot->m_nReadVersion = 2;
  ForEachDescendant(m_pRoot, [](CTreeEntry* pEntry) {
    if (auto* pFolder = DYNAMIC_DOWNCAST(COrdner, pEntry)) {
      if (pFolder->m_nReadVersion < 1) pFolder->m_nReadVersion = 1;
    } else if (auto* pRecord = DYNAMIC_DOWNCAST(CEintrag, pEntry)) {
      if (pRecord->m_nReadVersion < 1) pRecord->m_nReadVersion = 1;
    }
  });
}

void CProjektDokument::LoadHeader(CArchive& ar) {
  // Tested before the scope object raises the counter: the outermost load sees 0 and goes on,
  // while a document read from inside its tree sees 1 and is refused.
  if (t_nProjectLoads > 0) AfxThrowArchiveException(CArchiveException::badClass, ar.m_strFileName);
  ProjectLoadScope scope;
  m_bLoadFailureShown = FALSE;

  // Whatever does not begin with the magic - an empty file, a text that
  // does not even read as one - is no project file.
  BOOL bMagic = FALSE;
  // Only the reading of the magic is guarded here. An archive error at this point becomes the
  // plain message about the format, whereas errors further down keep their own exception.
  try {
    CString strMagic;
    ar >> strMagic;
    bMagic = strMagic == kProjectFileMagic ? TRUE : FALSE;
  } catch (CArchiveException* e) {
    e->Delete();
  }
  if (!bMagic) {
    AfxMessageBox(GetLangText(L"Die Datei hat ein ung\u00FCltiges Dateiformat.", L"The file has an invalid format."),
                  MB_OK | MB_ICONSTOP);
    AfxThrowArchiveException(CArchiveException::badSchema, ar.m_strFileName);
  }

  int nVersion = 0;
  ar >> nVersion;
  // Older versions are accepted and only higher ones refused: with kCurrentVersion at 1, a file
  // that says 2 stops here.
  if (nVersion > kCurrentVersion) {
    AfxMessageBox(GetLangText(L"Die Datei wurde mit einer neueren Programmversion erstellt.",
                              L"This file was created with a newer program version."),
                  MB_OK | MB_ICONSTOP);
    AfxThrowArchiveException(CArchiveException::badSchema, ar.m_strFileName);
  }

  // Owns the tree until it has been checked, so each throw below frees it. The failure mark is
  // taken once before the read and its result dropped, so that a leftover from an earlier load is
  // not blamed on this file.
  std::unique_ptr<CObject> pObject;
  (void)CProjektRoot::TakeTooManyBackupsFailure();
  try {
    pObject.reset(ar.ReadObject(RUNTIME_CLASS(CProjektRoot)));
  } catch (CArchiveException*) {
    // Said as the XML form says it; the failure is then reported already.
    if (CProjektRoot::TakeTooManyBackupsFailure()) {
      ShowTooManyBackups(ar.m_strFileName);
      m_bLoadFailureShown = TRUE;
    }
    // The original exception goes on to the caller, which must still treat the load as failed;
    // m_bLoadFailureShown only suppresses the second message.
    throw;
  }
  auto* pLoaded = DYNAMIC_DOWNCAST(CProjektRoot, pObject.get());
  if (!pLoaded || !IsLoadableProjectTree(pLoaded))
    AfxThrowArchiveException(CArchiveException::badClass, ar.m_strFileName);
  // The checks are passed and AdoptLoadedRoot becomes the owner. A release before the checks would
  // leak the tree when they throw.
  pObject.release();
  // Only a file that loaded decides the version written back.
  if (NOUPDATE) m_nReadVersion = nVersion;
  // Must run before the adoption, which may delete pLoaded after moving its contents away.
  NoteOutOfRange(*pLoaded);
  AdoptLoadedRoot(pLoaded);
}

// CDocument::OnOpenDocument does the reading and calls back into DeleteContents and Serialize. A
// file refused by size, or one that fails before DeleteContents ran, leaves the open project with
// its contents and path; a later failure goes through ForgetFailedLoad.
BOOL CProjektDokument::LoadBinaryProject(LPCTSTR lpszPathName) {
  // Taken before the read: a change during the read then counts as a change.
  if (RefuseOversizedProjectFile(lpszPathName)) return FALSE;
  const CFileIdentity identity = CFileIdentity::OfPath(lpszPathName);
  // Reset before each load, since NoteOutOfRange is not reached when a load fails early and old
  // names would otherwise be reported for another file.
  m_outOfRangeBackups.clear();
  m_bOutOfRangeDefaults = FALSE;
  m_bAdjustedOnLoad = FALSE;
  m_bInBinaryOpen = TRUE;
  m_bEmptiedByOpen = FALSE;
  BOOL bLoaded = FALSE;
  try {
    bLoaded = CDocument::OnOpenDocument(lpszPathName);
  } catch (CFileException* e) {
    AfxMessageBox(e->GetErrorMessage(), MB_OK | MB_ICONSTOP);
    e->Delete();
  } catch (CArchiveException* e) {
    AfxMessageBox(e->GetErrorMessage(), MB_OK | MB_ICONSTOP);
    e->Delete();
  } catch (CException* e) {
    e->Delete();
  }
  m_bInBinaryOpen = FALSE;
  if (!bLoaded) {
    if (m_bEmptiedByOpen) ForgetFailedLoad();
    return FALSE;
  }
  // Needs the backup list just loaded and the path, so it cannot happen inside Serialize, which
  // knows only the archive.
  if (m_pRoot) FetchZipPasswords(lpszPathName, m_pRoot->m_Backups);
  SetPathName(lpszPathName, FALSE);
  RememberFile(lpszPathName, identity, TRUE);
  // Comes last because it sets the modified flag, which the load itself clears.
  ReportOutOfRange();
  return TRUE;
}

// Unlike the load from a path, the document is emptied at once, so each failure ends in
// ForgetFailedLoad. No path is set, no passwords are fetched and no file identity is remembered;
// that would be up to the caller.
BOOL CProjektDokument::LoadBinaryProjectBytes(const void* pData, std::size_t nSize, const CString& strName) {
  DeleteContents();
  m_outOfRangeBackups.clear();
  m_bOutOfRangeDefaults = FALSE;
  m_bAdjustedOnLoad = FALSE;
  if (nSize > kMaxProjectFileBytes) {
    ForgetFailedLoad();
    ShowXmlLoadError(strName);
    return FALSE;
  }
  try {
    CMemFile file(pData, nSize);
    CArchive ar(&file, CArchive::load | CArchive::bNoFlushOnDelete);
    ar.m_strFileName = ArchiveNameFor(strName);
    ar.SetObjectReferencesAllowed(FALSE);
    Serialize(ar);
    ar.Close();
  } catch (CException* e) {
    ForgetFailedLoad();
    ReportSaveLoadException(strName, e, FALSE);
    // The exception is deleted only after the report, which still reads its message. With this
    // pointer style of exceptions, the handler that ends the propagation has to delete it.
    e->Delete();
    return FALSE;
  }
  SetModifiedFlag(FALSE);
  ReportOutOfRange();
  return TRUE;
}

std::vector<BYTE> CProjektDokument::StoreBinaryProjectBytes() {
  CMemFile file(64 * 1024);
  CArchive ar(&file, CArchive::store | CArchive::bNoFlushOnDelete);
  try {
    Serialize(ar);
    ar.Close();
  } catch (CException*) {
    // Abort drops what is buffered, so that the archive's destructor does not try to write the
    // rest of a broken store while the exception is under way.
    ar.Abort();
    throw;
  }
  return file.GetBytes();
}

// The order matters. The question comes before any side effect, the views then commit what is
// still being edited, and the passwords are placed before the backups are serialized. As the bytes
// are complete before the target is opened, a failed store does not touch the old file.
BOOL CProjektDokument::SaveBinaryProject(LPCTSTR lpszPathName) {
  if (!MayOverwrite(lpszPathName)) return FALSE;
  UpdateAllViews(nullptr, kHintCommitForm, nullptr);
  const ZipPasswordPlacement placement = PlacePasswords(lpszPathName);
  std::vector<BYTE> bytes;
  try {
    bytes = StoreBinaryProjectBytes();
  } catch (CException* e) {
    ReportSaveLoadException(lpszPathName, e, TRUE);
    e->Delete();
    return FALSE;
  }
  if (!WriteProjectFile(lpszPathName, bytes.data(), bytes.size(), TRUE)) return FALSE;
  // Reached only after the new file is in place. Stale passwords removed earlier would be missing
  // for the old file if the write failed.
  AfterPasswordsPlaced(lpszPathName, placement);
  SetModifiedFlag(FALSE);
  return TRUE;
}

// Both forms write through here. bReport is TRUE for the binary form and FALSE for XML, whose
// failures show only in the return value.
BOOL CProjektDokument::WriteProjectFile(LPCTSTR lpszPathName, const void* pData, std::size_t nSize, BOOL bReport) {
  CFileException fe;
  CMirrorFile file;
  if (!file.Open(lpszPathName, CFile::modeCreate | CFile::modeWrite, &fe)) {
    if (bReport) ReportSaveLoadException(lpszPathName, &fe, TRUE);
    return FALSE;
  }
  try {
    if (HoldsSavedPassword()) {
      // The scrambled password is no protection; the file's mode is. Set
      // before any byte is written, so the password is never readable by others.
      if (kv::os::InjectedFault(kv::os::FaultOp::SetInfo, file.GetMirrorPath().GetStdString()))
        CFileException::ThrowOsError(static_cast<LONG>(kv::os::GetLastError()), lpszPathName);
      if (::fchmod(file.m_hFile, S_IRUSR | S_IWUSR) != 0)
        CFileException::ThrowOsError(static_cast<LONG>(kv::os::Win32FromErrno(errno)), lpszPathName);
    }
    const auto* p = static_cast<const BYTE*>(pData);
    for (std::size_t nDone = 0; nDone < nSize;) {
      // Write takes a UINT count, so the data goes out in pieces of at most 1 MiB, for which the
      // cast loses nothing. 2.5 MiB is written as 1,048,576, 1,048,576 and 524,288 bytes.
      const std::size_t nChunk = nSize - nDone < (1u << 20) ? nSize - nDone : (1u << 20);
      file.Write(p + nDone, static_cast<UINT>(nChunk));
      nDone += nChunk;
    }
    // Close stands inside the try because putting the finished file in place can fail too, and
    // that has to count as a failed save.
    file.Close();
  } catch (CException* e) {
    file.Abort();  // the old file stays as it was
    if (bReport) ReportSaveLoadException(lpszPathName, e, TRUE);
    e->Delete();
    return FALSE;
  }
  // The identity comes from the file object and not from a new look at the path, where another
  // program might already have put a different file. Identities of other paths are kept, unlike
  // after a load.
  RememberFile(lpszPathName, file.GetCommittedIdentity(), FALSE);
  return TRUE;
}

ZipPasswordPlacement CProjektDokument::PlacePasswords(LPCTSTR lpszPathName) {
  if (!m_pRoot) return ZipPasswordPlacement();
  return PlaceZipPasswords(lpszPathName, m_pRoot->m_Backups);
}

// Autosave puts the note in the status bar, as a message box would interrupt the user's work. An
// empty text means there is nothing to tell.
void CProjektDokument::AfterPasswordsPlaced(LPCTSTR lpszPathName, const ZipPasswordPlacement& placement) {
  ForgetStaleZipPasswords(lpszPathName, placement);
  const CString strText = ZipPasswordsNotSavedText(placement);
  if (strText.IsEmpty()) return;
  if (m_bAutoSaving) {
    if (IMainWindowService* pMain = GetMainWindowService()) pMain->SetStatusText(strText);
    return;
  }
  AfxMessageBox(strText, MB_OK | MB_ICONEXCLAMATION);
}

// ---------------------------------------------------------------------------
// Files changed by another program

void CProjektDokument::RememberFile(LPCTSTR lpszPathName, const CFileIdentity& identity, BOOL bForgetOthers) {
  if (bForgetOthers) m_knownFiles.clear();
  const std::wstring path = CString(lpszPathName).GetStdString();
  // An unknown identity removes the entry, so IsFileChangedOnDisk finds nothing to compare and a
  // later save does not ask. The key is the path as written; two spellings of one file are two
  // entries.
  if (identity.bKnown)
    m_knownFiles[path] = identity;
  else
    m_knownFiles.erase(path);
}

BOOL CProjektDokument::IsFileChangedOnDisk(LPCTSTR lpszPathName) const {
  const auto it = m_knownFiles.find(CString(lpszPathName).GetStdString());
  if (it == m_knownFiles.end()) return FALSE;
  BOOL bMissing = FALSE;
  const CFileIdentity now = CFileIdentity::OfPath(lpszPathName, &bMissing);
  // A file that cannot be examined is no evidence of a change; writing it
  // will tell what is wrong.
  if (!now.bKnown) return FALSE;
  return now == it->second ? FALSE : TRUE;
}

BOOL CProjektDokument::MayOverwrite(LPCTSTR lpszPathName) {
  if (!IsFileChangedOnDisk(lpszPathName)) return TRUE;
  if (m_bAutoSaving) {
    // OnSaveDocument can only return FALSE. The flag lets AutoSave tell a file left alone from a
    // write that failed.
    m_bRefusedChangedFile = TRUE;
    return FALSE;
  }
  return AskYesNo(GetLangText(L"Die Datei wurde von einem anderen Programm ge\u00E4ndert. Trotzdem speichern?",
                              L"The file was changed by another program. Save anyway?"));
}

void CProjektDokument::ReportSaveLoadException(LPCTSTR lpszPathName, CException* e, BOOL bSaving) {
  // The flag is used up by one report, so the next failure is shown again. Saves ignore it.
  if (!bSaving && m_bLoadFailureShown) {
    m_bLoadFailureShown = FALSE;
    return;
  }
  if (!m_bAutoSaving) {
    CTreeDocument::ReportSaveLoadException(lpszPathName, e, bSaving);
    return;
  }
  m_strAutoSaveError = e ? e->GetErrorMessage() : CString();
}

// Saves through the virtual OnSaveDocument, so a CXMLProjektDokument stays in its XML form here
// too. The three members set before the call are how MayOverwrite and ReportSaveLoadException
// learn of the autosave and hand back their results.
CProjektDokument::AutoSaveResult CProjektDokument::AutoSave() {
  if (!IsModified() || m_strPathName.IsEmpty()) return AutoSaveResult::NothingToSave;
  const CString strPath = m_strPathName;
  m_bAutoSaving = TRUE;
  m_bRefusedChangedFile = FALSE;
  m_strAutoSaveError.Empty();
  BOOL bSaved = FALSE;
  try {
    bSaved = OnSaveDocument(strPath);
  } catch (...) {
    // Without this reset an exception would leave the document in autosave mode, and later saves
    // by the user would fail without a message.
    m_bAutoSaving = FALSE;
    throw;
  }
  m_bAutoSaving = FALSE;
  if (bSaved) return AutoSaveResult::Saved;

  CString strText;
  AutoSaveResult result = AutoSaveResult::Failed;
  if (m_bRefusedChangedFile) {
    result = AutoSaveResult::FileChanged;
    strText = GetLangText(L"Nicht automatisch gespeichert: Die Datei wurde von einem anderen Programm ge\u00E4ndert.",
                          L"Not saved automatically: the file was changed by another program.");
  } else {
    strText = GetLangText(L"Automatisches Speichern fehlgeschlagen: ", L"Autosave failed: ");
    strText += strPath;
    // Empty after a failed XML save, which does not report its exception; the text then ends with
    // the path. A binary failure adds its reason in parentheses.
    if (!m_strAutoSaveError.IsEmpty()) {
      strText += L" (";
      strText += m_strAutoSaveError;
      strText += L")";
    }
  }
  if (IMainWindowService* pMain = GetMainWindowService()) pMain->SetStatusText(strText);
  return result;
}

// ---------------------------------------------------------------------------
// XML form

BOOL CProjektDokument::BuildXml(tinyxml2::XMLDocument& xml) {
  if (m_pRoot && ProjectTreeDepth(m_pRoot) > kMaxProjectNesting) return FALSE;
  xml.InsertEndChild(xml.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
  // The project root is written as a child named ProjektRoot inside this outer element, the place
  // where LoadXmlProjectBytes looks first.
  tinyxml2::XMLElement* pTop = xml.NewElement("KelvaroProject");
  xml.InsertEndChild(pTop);
  if (m_pRoot) m_pRoot->WriteXml(pTop, L"ProjektRoot");
  return TRUE;
}

std::string CProjektDokument::StoreXmlProjectText() {
  tinyxml2::XMLDocument xml;
  if (!BuildXml(xml)) return std::string();
  tinyxml2::XMLPrinter printer;
  xml.Print(&printer);
  // CStrSize counts the terminating zero, which must not get into the file: a size of 101 gives
  // 100 characters. The test keeps a size of 0 from going negative.
  return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
}

BOOL CProjektDokument::SaveXmlProject(LPCTSTR lpszPathName) {
  if (!MayOverwrite(lpszPathName)) return FALSE;
  UpdateAllViews(nullptr, kHintCommitForm, nullptr);
  const ZipPasswordPlacement placement = PlacePasswords(lpszPathName);
  const std::string text = StoreXmlProjectText();
  // Empty text is the sign of a tree nested too deeply. Writing it would replace the old file with
  // an empty one.
  if (text.empty()) return FALSE;
  if (!WriteProjectFile(lpszPathName, text.data(), text.size(), FALSE)) return FALSE;
  AfterPasswordsPlaced(lpszPathName, placement);
  SetModifiedFlag(FALSE);
  return TRUE;
}

// The old contents go before the file is looked at, so here even a missing file costs the open
// project, unlike in the binary form. The identity is taken before the reading, so a change made
// meanwhile is noticed at the next save.
BOOL CProjektDokument::LoadXmlProject(LPCTSTR lpszPathName) {
  DeleteContents();
  const CFileIdentity identity = CFileIdentity::OfPath(lpszPathName);
  std::string bytes;
  if (RefuseOversizedProjectFile(lpszPathName)) {
    ForgetFailedLoad();
    return FALSE;
  }
  if (!kv::os::ReadWholeFile(CString(lpszPathName).GetStdString(), bytes, kMaxProjectFileBytes + 1)) {
    ShowXmlLoadError(lpszPathName);
    ForgetFailedLoad();
    return FALSE;
  }
  // On failure the message has been shown and the document emptied already, so nothing more is
  // done here.
  if (!LoadXmlProjectBytes(bytes.data(), bytes.size(), lpszPathName)) return FALSE;
  if (m_pRoot) FetchZipPasswords(lpszPathName, m_pRoot->m_Backups);
  SetPathName(lpszPathName, FALSE);
  RememberFile(lpszPathName, identity, TRUE);
  return TRUE;
}

BOOL CProjektDokument::LoadXmlProjectBytes(const void* pData, std::size_t nSize, const CString& strName) {
  DeleteContents();
  m_outOfRangeBackups.clear();
  m_bOutOfRangeDefaults = FALSE;
  m_bAdjustedOnLoad = FALSE;
  tinyxml2::XMLDocument xml;
  const tinyxml2::XMLElement* pElement = nullptr;
  // The conditions run from cheap to expensive and stop at the first failure, so the parser gets
  // only data that is within both limits.
  if (nSize > 0 && nSize <= kMaxProjectFileBytes && !HasTooManyXmlElements(pData, nSize) &&
      xml.Parse(static_cast<const char*>(pData), nSize) == tinyxml2::XML_SUCCESS) {
    if (const tinyxml2::XMLElement* pTop = xml.FirstChildElement()) {
      pElement = pTop->FirstChildElement("ProjektRoot");
      // Without a ProjektRoot child the outermost element itself is read as the root.
      if (!pElement) pElement = pTop;
    }
  }
  // Checked before ReadXml, because the readers descend one call level for each level of nesting.
  if (!pElement || XmlEntryDepth(pElement) > kMaxProjectNesting) {
    ShowXmlLoadError(strName);
    ForgetFailedLoad();
    return FALSE;
  }
  auto pLoaded = std::make_unique<CProjektRoot>();
  pLoaded->ReadXml(pElement, nullptr);
  // The XML reader reports too many backups through this member, where the binary form throws. The
  // unique_ptr frees the partly read root on return.
  if (pLoaded->m_bTooManyBackups) {
    ShowTooManyBackups(strName);
    ForgetFailedLoad();
    return FALSE;
  }
  NoteOutOfRange(*pLoaded);
  AdoptLoadedRoot(pLoaded.release());
  SetModifiedFlag(FALSE);
  ReportOutOfRange();
  return TRUE;
}

// Copies the names while the loaded root still holds its list, since the report comes after the
// adoption. Indices beyond the list are skipped, and a backup without a name gets a placeholder.
void CProjektDokument::NoteOutOfRange(const CProjektRoot& loaded) {
  m_bOutOfRangeDefaults = loaded.m_OutOfRange.defaults ? TRUE : FALSE;
  m_outOfRangeBackups.clear();
  for (std::size_t i : loaded.m_OutOfRange.jobs) {
    if (i >= loaded.m_Backups.size()) continue;
    const CString& strName = loaded.m_Backups[i].name;
    m_outOfRangeBackups.push_back(strName.IsEmpty() ? GetLangText(L"(Unbenannt)", L"(Unnamed)") : strName);
  }
}

// Values out of range were brought into it while reading: the project now
// differs from its file, and the user learns once which backups changed.
void CProjektDokument::ReportOutOfRange() {
  if (!m_bOutOfRangeDefaults && m_outOfRangeBackups.empty()) return;
  // Joins the places with commas: changed default options and the backups A and B give "default
  // options, „A“, „B“" in the English text.
  CString strWhere;
  if (m_bOutOfRangeDefaults) strWhere = GetLangText(L"Standardeinstellungen", L"default options");
  for (const CString& strName : m_outOfRangeBackups) {
    if (!strWhere.IsEmpty()) strWhere += L", ";
    strWhere += L"\u201E" + strName + L"\u201C";
  }
  // Emptying both notes makes a second call do nothing, while m_bAdjustedOnLoad keeps the fact
  // until the next load.
  m_outOfRangeBackups.clear();
  m_bOutOfRangeDefaults = FALSE;
  m_bAdjustedOnLoad = TRUE;
  SetModifiedFlag(TRUE);
  CString strText;
  strText.Format(GetLangText(L"Werte au\u00DFerhalb des g\u00FCltigen Bereichs wurden angepasst: %s. Bitte pr\u00FCfen "
                             L"und speichern.",
                             L"Values out of range were adjusted: %s. Please check and save.")
                     .GetString(),
                 strWhere.GetString());
  AfxMessageBox(strText, MB_OK | MB_ICONINFORMATION);
}

// ---------------------------------------------------------------------------
// Open and save by the path's form

BOOL CProjektDokument::OnOpenDocument(LPCTSTR lpszPathName) {
  if (IsXmlProjectPath(lpszPathName)) return LoadXmlProject(lpszPathName);
  return LoadBinaryProject(lpszPathName);
}

BOOL CProjektDokument::OnSaveDocument(LPCTSTR lpszPathName) {
  if (IsXmlProjectPath(lpszPathName)) return SaveXmlProject(lpszPathName);
  return SaveBinaryProject(lpszPathName);
}

BOOL CXMLProjektDokument::OnOpenDocument(LPCTSTR lpszPathName) { return LoadXmlProject(lpszPathName); }

BOOL CXMLProjektDokument::OnSaveDocument(LPCTSTR lpszPathName) { return SaveXmlProject(lpszPathName); }
