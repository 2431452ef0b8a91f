#pragma once
// The program's command line: its tokens, the switches, and the two
// process-wide flags that the start-up sets from the switches of the same name.
//
// The application's main hands its arguments over (SetCommandLineArguments);
// until it does, the arguments are those of the running process
// (/proc/self/cmdline). Each argument is one token, so a file name with blanks
// stays whole.
#include <atomic>
#include <vector>

#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

// One token of a command line.
struct CommandLineParam {
  CString text;      // without its enclosing double quotes
  int position = 0;  // index of its first character (of the opening quote when quoted)
  int quoted = 0;    // 1 when the token began with a double quote
};
using CommandLineParamArray = std::vector<CommandLineParam>;

// Set once at start from the switches NOUPDATE and LOG, before other threads
// exist; read afterwards. NOUPDATE: stored objects write back the version they
// were read with. LOG: the program log writes lines.
extern std::atomic<BOOL> NOUPDATE;
extern std::atomic<BOOL> LOG;

// Splits a command-line text: tokens are separated by blanks (character 32
// only); a token that begins with a double quote runs to the next double
// quote, which is dropped (without one, to the end), and the next token may
// begin right behind it; a double quote inside an unquoted token is text.
void TokenizeCommandLine(const CString& strCommandLine, CommandLineParamArray& params);

// The application's arguments after the program's own name, as main received
// them (argv[0] is skipped; argc < 1 gives none). Bytes are decoded as file
// names are.
void SetCommandLineArguments(int argc, const char* const* argv);
// The same from a command-line text, tokenised as above.
void SetCommandLine(const CString& strCommandLine);

// The tokens of the application's command line.
CommandLineParamArray GetCommandLineParams();
// The command line as one text, to which the tokens' positions refer: the
// text given to SetCommandLine, or the arguments joined by blanks, each one
// that holds a blank (or is empty) in double quotes.
CString GetCommandLineText();

// TRUE when one token, as a whole, is "/" or "-" followed by the name,
// without regard to case: "-log" and "/LOG" match LOG; "/LOGS", "-LOG=1" and
// a path that merely contains the name do not. An empty name never matches.
BOOL HasCommandLineSwitch(const CString& strName);
