#pragma once
// Helpers the shell, the views and the pages share: opening the help at a
// topic and handing a file or folder to the desktop.
//
// The help is a folder of HTML pages beside the program, one subfolder per
// language ("de", "en"), each with its table of contents "index.html" and
// the topic pages the forms and pages name. The option "Hilfedatei" may name
// another help folder or page; when it names nothing that exists, the
// program's own "help" folder is used.
#include <functional>

#include "platform/mfc/CString.h"

// The page to open for the topic (empty: the table of contents), or an empty
// text when there is no help at all. strHelpFile is the option's value,
// looked up like every program file (FindProgramFile).
CString ResolveHelpPage(const CString& strHelpFile, const CString& strTopic, BOOL bGerman);

// Opens the help at the topic in the user's browser; nothing happens when
// there is no help. When the desktop cannot show the page (no browser), a
// message says so and gives the page's path. The help file comes from the
// program options.
void ShowHelpTopic(const CString& strTopic);
// The same with the help file named.
void ShowHelpTopicIn(const CString& strHelpFile, const CString& strTopic);

// The program's local home page (homepage/index.html, looked up like every
// program file); empty when it is not there.
CString FindLocalHomepage();

// Hands a path to the desktop (xdg-open), without a shell and without
// waiting; FALSE when the opener could not be started. onFailure, when
// given, runs on the user-interface thread when the opener could not be
// started or ended with a failure.
using DesktopFailure = std::function<void()>;
BOOL OpenWithDesktop(const CString& strPath, DesktopFailure onFailure = DesktopFailure());
// Tests replace the opener; an empty function restores xdg-open.
using DesktopOpener = std::function<BOOL(const CString& strPath)>;
void SetDesktopOpener(DesktopOpener opener);
