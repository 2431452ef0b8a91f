#pragma once
// The program's folders and small file helpers: the program folder and the
// files shipped beside it, the application's name, joining, creating and
// splitting paths, testing for a file, reading a whole text file, the user's
// application-data and documents folders, and two path-holding classes.
//
// Paths are native: '/' separates components; a backslash is an ordinary
// character of a name.
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

// The folder of the running executable (/proc/self/exe), with a trailing '/';
// empty when the system does not tell.
CString GetProgramDirectory();
// Makes GetProgramDirectory return this folder instead (a '/' is added when
// missing); an empty text returns to the executable's folder.
void SetProgramDirectory(const CString& strFolder);

// A file or folder shipped with the program, looked up by its path relative
// to the program folder there, in ../share/kelvaro/ (the installed layout:
// bin/kelvaro beside share/kelvaro/), one folder up and two folders up (so
// that a development build finds the files of its source tree); the first
// that exists is returned, else the path in the program folder. Never empty
// unless the program folder is unknown. Every file the program ships (the
// English resources, pictures, help, home page, sample projects, default
// settings) is found through this one lookup.
CString FindProgramFile(const CString& strRelativePath);

// The name under which the framework knows the application: the executable's
// file name without extension ("kelvaro"), unless one was set.
CString GetApplicationName();
// An empty text returns to the executable's name.
void SetApplicationName(const CString& strName);

// The base joined with the relative path and normalised lexically (repeated
// separators collapse, "." elements vanish, ".." takes the element before it
// along; a trailing '/' stays). An absolute relative path (beginning with '/')
// comes back unchanged; with an empty base the relative path is normalised alone.
CString CombinePath(const CString& strBase, const CString& strRelative);

// Creates every missing folder of the path. A path ending in '/' is a folder;
// otherwise it is taken as a file path when its last component holds a '.',
// and only the folders above that component are created. Creation failures
// are ignored; FALSE only for an empty path.
BOOL CreateFolderPath(const CString& strPath);

// Splits a path into drive (always empty on Linux), folder (with its trailing
// '/'), name and extension (from the last '.', with the dot). A name that
// would be empty with a non-empty extension (".profile") becomes the name,
// with an empty extension. A part that is too long (folder 4095 characters,
// name or extension 255) leaves all four parts empty.
void SplitPath(const CString& strPath, CString& strDrive, CString& strDir, CString& strName, CString& strExt);
// Name and extension of the path as SplitPath gives them.
CString GetFileNameWithExt(const CString& strPath);

// TRUE when the path is a regular file (a symbolic link to one counts) that
// can be opened for reading; folders, FIFOs, devices and missing files give FALSE.
BOOL FileExists(const CString& strPath);

// Reads the whole file as text: UTF-16 when it begins with a UTF-16
// byte-order mark, else in the code page (0 and -1: the ANSI code page, for
// which 1252 stands in; 65001 UTF-8, whose byte-order mark is skipped). Lines
// are joined with "\r\n"; the last line gets none. FALSE, with the text left
// as it was, when the file does not exist, cannot be opened or read, or the
// code page is not supported.
BOOL ReadTextFile(const CString& strPath, CString& strText, int nCodePage = 0);

// The user's application-data folder ($XDG_DATA_HOME, default
// ~/.local/share), without a trailing '/'; empty when there is no home folder.
CString GetAppDataFolder();

// A folder path; by default the user's documents folder (empty when there is
// no home folder).
class CDirectory {
 public:
  CDirectory();
  explicit CDirectory(const CString& strPath) : m_strPath(strPath) {}
  virtual ~CDirectory() = default;
  CDirectory(const CDirectory&) = default;
  CDirectory& operator=(const CDirectory&) = default;

  const CString& GetPath() const { return m_strPath; }
  void SetPath(const CString& strPath) { m_strPath = strPath; }

 private:
  CString m_strPath;
};

// A file path.
class CFilename {
 public:
  CFilename() = default;
  explicit CFilename(const CString& strPath) : m_strPath(strPath) {}
  virtual ~CFilename() = default;
  CFilename(const CFilename&) = default;
  CFilename& operator=(const CFilename&) = default;

  const CString& GetPath() const { return m_strPath; }
  void SetPath(const CString& strPath) { m_strPath = strPath; }

  // TRUE when a file, folder or link matches the path. The last component may
  // hold the wildcards '*' (any run of characters) and '?' (one character);
  // "*.*" matches every name. Names match exactly, with case.
  BOOL Exists() const;
  // Empties the text, then ReadTextFile on the path.
  BOOL ReadText(CString& strText, int nCodePage = 0) const;

 private:
  CString m_strPath;
};
