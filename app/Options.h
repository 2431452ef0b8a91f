#pragma once
// The program-wide settings that belong to no project: the language of the
// user interface, closing to the notification area, starting with the
// desktop session, the shadow-copy helper, the help file, the default
// project folder, the automatic-saving values and a library folder. There is
// one instance for the process (g_Options); it starts with the defaults, the
// start-up loads the stored values over them, and the options dialog, the
// language commands and the layout save write them back.
//
// They are stored in the section "COptions" of the application's registry
// key, numbers as REG_DWORD and texts as REG_SZ, through the application
// object's profile functions; without an application object loading and
// saving do nothing.
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/Object.h"

class CArchive;

class COptions : public CObject {
  DECLARE_SERIAL(COptions)

 public:
  // The stored interval of automatic saving is kept within these bounds on
  // load; a value below the least is replaced by the default.
  static constexpr int kMinAutoSaveSeconds = 10;
  static constexpr int kMaxAutoSaveSeconds = 86400;
  static constexpr int kDefaultAutoSaveSeconds = 300;

  COptions();
  ~COptions() override = default;
  COptions(const COptions&) = default;
  COptions& operator=(const COptions&) = default;

  // Every field to its default. The project folder is DefaultProjectFolder
  // of the default language; the library folder is the program folder.
  void SetDefaults();
  // Every stored value over the field (a missing one keeps the field), then
  // the interval bounds (ClampAutoSaveInterval).
  void LoadOptions();
  // Every field, in the order of the fields; failures are not reported.
  void SaveOptions();
  // The archive form: the version 1, the four integers of the layout,
  // language and automatic-saving fields, then help file, project folder
  // and library folder. The version is read and not checked; the loaded
  // interval gets the bounds as a stored one does.
  void Serialize(CArchive& ar) override;

  // Applies the interval bounds (below the least: the default; above the
  // most: the most).
  void ClampAutoSaveInterval();

  // The folder for projects that the program proposes: the documents
  // folder's "Kelvaro/Projekt" (German) or "Kelvaro/Projects" (English).
  static CString DefaultProjectFolder(int nLanguage);
  // After the language changed from nOldLanguage: the project folder that
  // is still the old language's default, and holds nothing, becomes the new
  // language's. TRUE when it changed.
  BOOL FollowLanguage(int nOldLanguage);

  int m_bLayoutBeimBeendenSpeichern = 1;                              // "Layout_beim_Beenden_speichern"
  int m_nSprache = 0;                                                 // "Sprache": 0 German, 1 English
  int m_bAutomatischesSpeichern = 0;                                  // "Automatisches_Speichern"
  int m_nAutomatischSpeichernNachSekunden = kDefaultAutoSaveSeconds;  // "AutomatischSpeichernNachSekunden"
  int m_bUseVss = 1;                                                  // "UseVss"
  int m_bCloseToTray = 1;                                             // "CloseToTray"
  int m_bAutoStart = 0;                                               // "AutoStart"
  CString m_strHilfedatei;                                            // "Hilfedatei"
  CString m_strVerzeichnisProjekte;                                   // "Verzeichnis_Projekte"
  CString m_strLibVerzeichnis;                                        // "Lib_Verzeichnis"
};

// The section of the registry the options live in.
inline constexpr const wchar_t* kOptionsSection = L"COptions";

// The process's options.
extern COptions g_Options;
