/*
 * Moves ZIP passwords between a project's backup jobs and the desktop's secret store around saving
 * and loading. On a save PlaceZipPasswords runs before the file is written, because it settles the
 * keys and flags the jobs carry, and ForgetStaleZipPasswords runs afterwards with the placement it
 * returned. On a load FetchZipPasswords uses the keys read from the file to fill in the passwords.
 * Each derives the store's project name from the path, so a password is looked up only under the
 * path it was stored with.
 */
#include "framework/model/ZipPasswordVault.h"

#include <filesystem>
#include <random>

#include "framework/util/LangText.h"
#include "platform/os/Encoding.h"
#include "platform/os/SecretStore.h"

namespace {

// A key of the backup's own that survives renaming, reordering and moving
// its folders; random, so that two backups of one project never share one.
std::wstring NewBackupKey() {
  // Four draws give eight hex digits each, 32 in all. The lowest four bits come first, so a draw
  // of 0x1f adds "f1000000".
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::random_device device;
  std::wstring key;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t r = device();
    for (int k = 0; k < 8; ++k, r >>= 4) key += kDigits[r & 0xF];
  }
  return key;
}

CString LabelFor(const velm::BackupJob& job, const CString& strPath) {
  const int nSlash = strPath.ReverseFind(L'/');
  // A path without a slash is taken whole; "/a/b.x" has its last slash at 2 and gives "b.x".
  const CString strFile = nSlash < 0 ? strPath : strPath.Mid(nSlash + 1);
  CString strLabel;
  strLabel.Format(
      GetLangText(L"Kelvaro: ZIP-Passwort von \u201E%s\u201C (%s)", L"Kelvaro: ZIP password of \"%s\" (%s)"),
      static_cast<LPCTSTR>(job.name), static_cast<LPCTSTR>(strFile));
  return strLabel;
}

}  // namespace

std::wstring ZipPasswordProjectKey(const CString& strPath) {
  std::error_code ec;
  // The path is normalised as text, without following symbolic links: "/p/q/../x" and "/p/x" give
  // one key, a link to the file another.
  std::filesystem::path path(kv::os::ToUtf8(strPath.GetStdString()));
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  return kv::os::FromUtf8(absolute.lexically_normal().string());
}

ZipPasswordPlacement PlaceZipPasswords(const CString& strPath, std::vector<velm::BackupJob>& jobs) {
  ZipPasswordPlacement placement;
  std::wstring project;
  for (velm::BackupJob& job : jobs) {
    velm::MirrorPair& p = job.pair;
    // Noted before the key can be cleared below; otherwise switching off the last saved password
    // would leave it in the store.
    if (!p.zipPasswordKey.empty()) placement.hadStored = true;
    if (!p.saveZipPassword) {
      p.zipPasswordKey.clear();
      continue;
    }
    if (p.zipPassword.empty()) {
      // Saved in the store but not given back at loading (a locked keyring):
      // the file keeps pointing at it.
      if (!p.zipPasswordKey.empty()) placement.kept.push_back(p.zipPasswordKey);
      continue;
    }
    if (project.empty()) project = ZipPasswordProjectKey(strPath);
    // An existing key is reused, so a backup keeps its place in the store from save to save.
    if (p.zipPasswordKey.empty()) p.zipPasswordKey = NewBackupKey();
    std::wstring error;
    if (kv::os::StoreZipPassword(project, p.zipPasswordKey, LabelFor(job, strPath).GetStdString(), p.zipPassword,
                                 &error)) {
      placement.kept.push_back(p.zipPasswordKey);
      p.zipPasswordInFile = false;
      continue;
    }
    // The file must not point at a password the store refused. As the key is not in kept either,
    // an older password under it counts as stale.
    p.zipPasswordKey.clear();
    if (!p.zipPasswordInFile) {
      placement.notSaved.push_back(job.name);
      // The first error stands for all the names.
      if (placement.errorText.IsEmpty()) placement.errorText = CString(error);
    }
  }
  return placement;
}

void ForgetStaleZipPasswords(const CString& strPath, const ZipPasswordPlacement& placement) {
  if (!placement.hadStored) return;
  kv::os::ForgetZipPasswords(ZipPasswordProjectKey(strPath), placement.kept);
}

void FetchZipPasswords(const CString& strPath, std::vector<velm::BackupJob>& jobs) {
  std::wstring project;
  for (velm::BackupJob& job : jobs) {
    velm::MirrorPair& p = job.pair;
    // A password that came with the file wins; the store is asked only where there is a key but no
    // password.
    if (!p.saveZipPassword || p.zipPasswordKey.empty() || !p.zipPassword.empty()) continue;
    if (project.empty()) project = ZipPasswordProjectKey(strPath);
    std::wstring password;
    if (kv::os::LookupZipPassword(project, p.zipPasswordKey, password) == kv::os::SecretLookup::Found &&
        !password.empty()) {
      p.zipPassword = std::move(password);
      p.zipEncrypt = true;
    }
  }
}

CString ZipPasswordsNotSavedText(const ZipPasswordPlacement& placement) {
  if (placement.notSaved.empty()) return CString();
  CString strNames;
  for (const CString& name : placement.notSaved) {
    if (!strNames.IsEmpty()) strNames += L", ";
    strNames += name;
  }
  CString strText;
  strText.Format(GetLangText(L"Das ZIP-Passwort von %s konnte nicht im Schl\u00FCsselbund gespeichert werden "
                             L"und steht nicht in der Projektdatei. Beim n\u00E4chsten \u00D6ffnen fragt der Editor "
                             L"danach.",
                             L"The ZIP password of %s could not be saved in the keyring and is not in the project "
                             L"file. The editor will ask for it when the project is next opened."),
                 static_cast<LPCTSTR>(strNames));
  if (!placement.errorText.IsEmpty()) {
    strText += L" (";
    strText += placement.errorText;
    strText += L")";
  }
  return strText;
}
