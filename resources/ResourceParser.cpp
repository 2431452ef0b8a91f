/*
 * Resource text becomes tables in one pass, line by line, and the first error ends the load.
 * ParseResourceText cuts the lines and feeds them to a CResourceReader, which sends string entries
 * to ParseStringEntry and splits other lines into tokens, wrapped in a CStatement that checks the
 * fields. The reader remembers which block is open; a dialog, menu or accelerator table is built
 * in a member and enters the tables only at its END. The name tables used for parsing also serve
 * the lookups at the end, which turn flags, kinds and keys into names and back.
 */
#include "resources/ResourceParser.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"
#include "resources/ResourceIds.h"
#include "resources/ResourceModule.h"

// Asks the active module at the moment of the call, not the module being read, so a message's
// language does not depend on the text being parsed.
bool CResourceLoadError::German() { return IsGermanUI() != FALSE; }

namespace {

using Limits = CResourceModule;

// A carriage return is not a blank: only the one at the line end is removed beforehand, and any
// other is reported as an unexpected or control character.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Bytes to text; FALSE when they are not UTF-8 (the decoder marks such bytes
// with U+DC80..U+DCFF).
bool DecodeUtf8(const std::string& bytes, std::wstring& wide) {
  wide = kv::os::BytesToWide(bytes);
  for (wchar_t w : wide) {
    if (w >= 0xDC80 && w <= 0xDCFF) return false;
  }
  return true;
}

// ------------------------------------------------------------------ string entries

BOOL ParseStringEntry(std::string_view line, std::size_t lineNo, CResourceLoadError& error,
                      std::map<UINT, std::size_t>& lineOf, std::map<UINT, CString>& strings) {
  std::size_t pos = 0;
  UINT id = 0;
  // Stops after six digits, so id cannot overflow, yet a sixth digit is still seen and makes the
  // check below refuse the number. Leading zeros are accepted within five digits: "00019" is
  // number 19.
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && pos < 6) {
    id = id * 10 + static_cast<UINT>(line[pos] - '0');
    ++pos;
  }
  // No digit at all also ends here. As the caller passes the line with its indentation, an
  // indented entry is refused too.
  if (pos == 0 || pos > 5 || id == 0 || id > Limits::kMaxStringId) {
    return error.AtLine(lineNo, L"ungültige Textnummer (erwartet: 1 bis %u, ein TAB, der Text)",
                        L"invalid string number (expected 1 to %u, a TAB, the text)", Limits::kMaxStringId);
  }
  if (pos >= line.size() || line[pos] != '\t') {
    return error.AtLine(lineNo, L"nach der Nummer %u fehlt das TAB", L"the TAB after number %u is missing", id);
  }
  // The text may be empty: a number and a TAB with nothing behind them make a valid entry with an
  // empty string.
  ++pos;

  std::string bytes;
  bytes.reserve(line.size() - pos);
  for (; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c == '\\') {
      if (pos + 1 >= line.size()) {
        return error.AtLine(lineNo, L"Backslash am Zeilenende", L"backslash at the end of the line");
      }
      // The increment moves on to the escaped character. Its 0-based index equals the 1-based
      // column of the backslash, so the message below can print pos as it stands: a backslash at
      // index 7 is reported as column 8.
      switch (line[++pos]) {
        case 't':
          bytes += '\t';
          break;
        case 'n':
          bytes += '\n';
          break;
        case 'r':
          bytes += '\r';
          break;
        case '\\':
          bytes += '\\';
          break;
        default:
          return error.AtLine(lineNo, L"unbekannte Escape-Folge in Spalte %zu",
                              L"unknown escape sequence in column %zu", pos);
      }
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      // A raw TAB is accepted in a string entry, unlike in a quoted text. The cast to unsigned
      // char keeps UTF-8 bytes from 0x80 up from looking negative and being taken for control
      // characters.
      return error.AtLine(lineNo, L"Steuerzeichen im Text", L"control character in the text");
    } else {
      bytes += c;
    }
  }
  std::wstring wide;
  // Decoded only once all bytes are collected, since a character may span several of them.
  // Handling escapes bytewise before that is possible because the bytes of a multi-byte UTF-8
  // character all have the high bit set and cannot equal a backslash.
  if (!DecodeUtf8(bytes, wide)) {
    return error.AtLine(lineNo, L"Text ist kein gültiges UTF-8", L"the text is not valid UTF-8");
  }
  // The number is compared by value, so "19" and "019" collide. When it is already taken, emplace
  // leaves the map alone and returns the first entry, whose line the message names.
  auto [it, inserted] = lineOf.emplace(id, lineNo);
  if (!inserted) {
    return error.AtLine(lineNo, L"Nummer %u steht schon in Zeile %zu", L"number %u already appears in line %zu", id,
                        it->second);
  }
  strings.emplace(id, CString(std::move(wide)));
  return TRUE;
}

// ------------------------------------------------------------------ statements

// One token of a statement line: a bare word or a quoted text.
struct Token {
  // Decides which member counts: a quoted token leaves word empty, a bare one leaves text empty.
  bool quoted = false;
  // Points into the text being parsed and owns nothing, so a token must not outlive that text.
  std::string_view word;   // bare words
  CString text;            // quoted texts, decoded
  std::size_t column = 0;  // 1-based, for messages
};

// Also the upper bound for STYLE and CONTROL lines: a CONTROL has 8 fixed tokens, which leaves
// room for 56 styles.
constexpr std::size_t kMaxTokens = 64;

// Cuts the line into bare words and quoted texts from left to right. Quoted texts are decoded here
// already, so later steps see their final characters; what a token means is left to the statement.
// On failure the tokens read so far stay in the vector.
BOOL Tokenize(std::string_view line, std::size_t lineNo, CResourceLoadError& error, std::vector<Token>& tokens) {
  tokens.clear();
  std::size_t pos = 0;
  while (true) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos >= line.size()) return TRUE;
    // Tested only when another token begins, so a line with exactly 64 tokens still passes,
    // trailing blanks included.
    if (tokens.size() == kMaxTokens) {
      return error.AtLine(lineNo, L"mehr als %zu Wörter in der Zeile", L"more than %zu words in the line", kMaxTokens);
    }
    Token token;
    token.column = pos + 1;
    if (line[pos] != '"') {
      const std::size_t start = pos;
      while (pos < line.size() && !IsBlank(line[pos])) {
        const unsigned char c = static_cast<unsigned char>(line[pos]);
        // Bare words are limited to ASCII without quotes; a quote in the middle, as in ab"c, is an
        // error and does not start a text. A TAB cannot get here because it ends the word.
        if (c == '"' || c < 0x20 || c >= 0x80) {
          return error.AtLine(lineNo, L"unerwartetes Zeichen in Spalte %zu", L"unexpected character in column %zu",
                              pos + 1);
        }
        ++pos;
      }
      token.word = line.substr(start, pos - start);
      tokens.push_back(std::move(token));
      continue;
    }
    token.quoted = true;
    std::string bytes;
    ++pos;
    bool closed = false;
    while (pos < line.size()) {
      const char c = line[pos];
      if (c == '"') {
        closed = true;
        ++pos;
        break;
      }
      if (c == '\\') {
        // A backslash as the last character leaves closed false, so the line is reported as
        // lacking its closing quote.
        if (pos + 1 >= line.size()) break;
        switch (line[pos + 1]) {
          case 't':
            bytes += '\t';
            break;
          case 'n':
            bytes += '\n';
            break;
          case 'r':
            bytes += '\r';
            break;
          case '\\':
            bytes += '\\';
            break;
          case '"':
            bytes += '"';
            break;
          default:
            return error.AtLine(lineNo, L"unbekannte Escape-Folge in Spalte %zu",
                                L"unknown escape sequence in column %zu", pos + 1);
        }
        // Skips the backslash and the character behind it together; otherwise the quote of \"
        // would end the text in the next round.
        pos += 2;
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return error.AtLine(lineNo, L"Steuerzeichen im Text in Spalte %zu (\\t, \\n, \\r schreiben)",
                            L"control character in the text in column %zu (write \\t, \\n, \\r)", pos + 1);
      }
      bytes += c;
      ++pos;
    }
    if (!closed) {
      return error.AtLine(lineNo, L"der Text ab Spalte %zu endet nicht mit \"",
                          L"the text from column %zu has no closing \"", token.column);
    }
    // Without this check "a"b would silently become two tokens.
    if (pos < line.size() && !IsBlank(line[pos])) {
      return error.AtLine(lineNo, L"nach dem Text fehlt ein Leerzeichen (Spalte %zu)",
                          L"a blank is missing after the text (column %zu)", pos + 1);
    }
    std::wstring wide;
    if (!DecodeUtf8(bytes, wide)) {
      return error.AtLine(lineNo, L"Text ist kein gültiges UTF-8", L"the text is not valid UTF-8");
    }
    // Measured after decoding, so an escape such as \n counts as one character and a multi-byte
    // UTF-8 character is not counted by its bytes.
    if (wide.size() > Limits::kMaxTextLength) {
      return error.AtLine(lineNo, L"Text länger als %zu Zeichen", L"text longer than %zu characters",
                          Limits::kMaxTextLength);
    }
    token.text = CString(std::move(wide));
    tokens.push_back(std::move(token));
  }
}

// Bare words contain ASCII only, as Tokenize refuses other bytes, so building the text from a
// narrow string loses nothing.
CString WordText(std::string_view word) { return CString(std::string(word)); }

// A German/English pair naming a part of a statement in a message.
struct What {
  const wchar_t* de;
  const wchar_t* en;
};

// Both members must be set: the choice depends on the language active when the message is built.
CString Pick(const What& w) { return CString(CResourceLoadError::German() ? w.de : w.en); }

// A statement's tokens with the checks every statement needs.
class CStatement {
 public:
  // Keeps references to the token vector and the error object and copies neither. The reader
  // refills the same vector for the next line, so a statement is valid only while its own line is
  // processed.
  CStatement(const std::vector<Token>& tokens, std::size_t lineNo, CResourceLoadError& error)
      : m_tokens(tokens), m_line(lineNo), m_error(error) {}

  std::size_t Line() const { return m_line; }
  std::size_t Count() const { return m_tokens.size(); }
  // Needs at least one token. Line guarantees this, because it tokenizes only lines that have a
  // non-blank character.
  std::string_view Keyword() const { return m_tokens[0].word; }
  // Does not check the index; a handler calls Arity before it reads a field, and so do Number,
  // Text and Word rely on it for their index.
  const Token& At(std::size_t i) const { return m_tokens[i]; }

  // Handlers return the result of Fail directly as their own. This overload serves messages
  // without values, the template below those with values.
  BOOL Fail(const wchar_t* de, const wchar_t* en) { return m_error.AtLine(m_line, de, en); }
  template <class... Args>
  BOOL Fail(const wchar_t* de, const wchar_t* en, const Args&... args) {
    return m_error.AtLine(m_line, de, en, args...);
  }

  // At least nMin and at most nMax tokens, keyword included.
  BOOL Arity(std::size_t nMin, std::size_t nMax, What usage) {
    if (m_tokens.size() >= nMin && m_tokens.size() <= nMax) return TRUE;
    // Pick looks up the language and builds a string; that work is skipped when no message is
    // wanted. The checks below do the same.
    if (!m_error.Wanted()) return FALSE;
    return Fail(L"falsche Anzahl Angaben (erwartet: %s)", L"wrong number of fields (expected: %s)", Pick(usage));
  }

  BOOL Number(std::size_t i, UINT nMin, UINT nMax, What what, UINT& value) {
    const Token& t = m_tokens[i];
    value = 0;
    // At most six digits keep the value below a million, far from overflow. A longer word still
    // runs through the loop and may wrap, but ok is already false and the value is not used.
    bool ok = !t.quoted && !t.word.empty() && t.word.size() <= 6;
    // A quoted token has an empty word, so the loop does not run for it. A sign is no digit: "-1"
    // fails here, which is why CONTROL handles it before calling Number.
    for (char c : t.word) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      value = value * 10 + static_cast<UINT>(c - '0');
    }
    // The limits are inclusive. On failure value may hold the digits read so far, so callers must
    // not use it.
    if (ok && value >= nMin && value <= nMax) return TRUE;
    if (!m_error.Wanted()) return FALSE;
    return Fail(L"%s in Spalte %zu muss eine Zahl von %u bis %u sein",
                L"%s in column %zu must be a number from %u to %u", Pick(what), t.column, nMin, nMax);
  }

  BOOL Text(std::size_t i, What what, CString& value) {
    const Token& t = m_tokens[i];
    if (!t.quoted) {
      if (!m_error.Wanted()) return FALSE;
      return Fail(L"%s in Spalte %zu muss in \"...\" stehen", L"%s in column %zu must be written in \"...\"",
                  Pick(what), t.column);
    }
    // An empty quoted text passes; statements that need content, such as FONT and ITEM, test for
    // it themselves.
    value = t.text;
    return TRUE;
  }

  BOOL Word(std::size_t i, What what) {
    if (!m_tokens[i].quoted) return TRUE;
    if (!m_error.Wanted()) return FALSE;
    return Fail(L"%s in Spalte %zu darf nicht in \"...\" stehen", L"%s in column %zu must not be quoted", Pick(what),
                m_tokens[i].column);
  }

 private:
  const std::vector<Token>& m_tokens;
  std::size_t m_line;
  CResourceLoadError& m_error;
};

// A text with '&' mnemonics: "&&" is one '&', a single '&' must be followed
// by the character it marks, and one text marks at most one character.
bool MnemonicsValid(const CString& text) {
  const std::wstring& s = text.GetStdString();
  int marks = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != L'&') continue;
    if (i + 1 < s.size() && s[i + 1] == L'&') {
      // Skips the second half of the pair, so that it is not taken for a mark of its own: in
      // "&&&X" the first two give a literal & and the third marks X.
      ++i;
      continue;
    }
    // Nothing, a TAB or a blank behind the & leaves no character to mark, so "Rest &" is invalid.
    if (i + 1 >= s.size() || s[i + 1] == L'\t' || s[i + 1] == L' ') return false;
    ++marks;
  }
  // No mark at all is fine: "A && B" counts 0 and passes, while "&A &B" counts 2 and fails.
  return marks <= 1;
}

// ------------------------------------------------------------------ styles

struct StyleName {
  const wchar_t* name;
  std::uint32_t flag;
};

// ParseStyles treats flag 0 as "name not found" and any common bit as "given twice". A new entry
// therefore needs a non-zero flag that shares no bit with another style allowed on the same
// statement. It must also be added to one of the masks below, or it is known but accepted nowhere.
constexpr StyleName kStyleNames[] = {
    {L"WS_CHILD", ResStyle::WS_CHILD},
    {L"WS_POPUP", ResStyle::WS_POPUP},
    {L"WS_VISIBLE", ResStyle::WS_VISIBLE},
    {L"WS_CAPTION", ResStyle::WS_CAPTION},
    {L"WS_SYSMENU", ResStyle::WS_SYSMENU},
    {L"WS_THICKFRAME", ResStyle::WS_THICKFRAME},
    {L"DS_MODALFRAME", ResStyle::DS_MODALFRAME},
    {L"DS_SETFONT", ResStyle::DS_SETFONT},
    {L"WS_TABSTOP", ResStyle::WS_TABSTOP},
    {L"WS_DISABLED", ResStyle::WS_DISABLED},
    {L"WS_GROUP", ResStyle::WS_GROUP},
    {L"WS_VSCROLL", ResStyle::WS_VSCROLL},
    {L"WS_HSCROLL", ResStyle::WS_HSCROLL},
    {L"ES_AUTOHSCROLL", ResStyle::ES_AUTOHSCROLL},
    {L"ES_AUTOVSCROLL", ResStyle::ES_AUTOVSCROLL},
    {L"ES_MULTILINE", ResStyle::ES_MULTILINE},
    {L"ES_WANTRETURN", ResStyle::ES_WANTRETURN},
    {L"ES_NUMBER", ResStyle::ES_NUMBER},
    {L"ES_READONLY", ResStyle::ES_READONLY},
    {L"CBS_DROPDOWNLIST", ResStyle::CBS_DROPDOWNLIST},
    {L"SS_OWNERDRAW", ResStyle::SS_OWNERDRAW},
    {L"SS_CENTERIMAGE", ResStyle::SS_CENTERIMAGE},
    {L"SS_NOPREFIX", ResStyle::SS_NOPREFIX},
};

constexpr std::uint32_t kDialogStyles = ResStyle::WS_CHILD | ResStyle::WS_POPUP | ResStyle::WS_VISIBLE |
                                        ResStyle::WS_CAPTION | ResStyle::WS_SYSMENU | ResStyle::WS_THICKFRAME |
                                        ResStyle::DS_MODALFRAME | ResStyle::DS_SETFONT;
constexpr std::uint32_t kCommonControlStyles =
    ResStyle::WS_TABSTOP | ResStyle::WS_DISABLED | ResStyle::WS_GROUP | ResStyle::WS_VSCROLL | ResStyle::WS_HSCROLL;
constexpr std::uint32_t kEditStyles = ResStyle::ES_AUTOHSCROLL | ResStyle::ES_AUTOVSCROLL | ResStyle::ES_MULTILINE |
                                      ResStyle::ES_WANTRETURN | ResStyle::ES_NUMBER | ResStyle::ES_READONLY;
constexpr std::uint32_t kStaticStyles = ResStyle::SS_OWNERDRAW | ResStyle::SS_CENTERIMAGE | ResStyle::SS_NOPREFIX;

// The set depends on the kind, so the kind of a control must be known before its styles are read.
// Check boxes, both push buttons and links get the common styles only.
std::uint32_t AllowedControlStyles(DialogControlKind kind) {
  switch (kind) {
    case DialogControlKind::EditText:
      return kCommonControlStyles | kEditStyles;
    case DialogControlKind::ComboBox:
      return kCommonControlStyles | ResStyle::CBS_DROPDOWNLIST;
    case DialogControlKind::LText:
    case DialogControlKind::Static:
    case DialogControlKind::Icon:
      return kCommonControlStyles | kStaticStyles;
    default:
      return kCommonControlStyles;
  }
}

// Reads the style names from token i on; each must be allowed and given once.
BOOL ParseStyles(CStatement& st, std::size_t first, std::uint32_t allowed, std::uint32_t& styles) {
  styles = 0;
  // With no tokens from first on, the result is 0 and success; a control may do without styles,
  // while STYLE demands at least one through its Arity check.
  for (std::size_t i = first; i < st.Count(); ++i) {
    if (!st.Word(i, {L"Der Stil", L"The style"})) return FALSE;
    const CString name = WordText(st.At(i).word);
    std::uint32_t flag = 0;
    for (const StyleName& s : kStyleNames) {
      if (name == s.name) flag = s.flag;
    }
    if (flag == 0) return st.Fail(L"unbekannter Stil %s", L"unknown style %s", name);
    // Separate from the unknown name above so the message fits: ES_NUMBER on a COMBOBOX is a known
    // style in the wrong place, a misspelt name is no style at all.
    if (!(allowed & flag)) return st.Fail(L"Stil %s passt hier nicht", L"style %s does not apply here", name);
    if (styles & flag) return st.Fail(L"Stil %s steht zweimal da", L"style %s is given twice", name);
    styles |= flag;
  }
  return TRUE;
}

// ------------------------------------------------------------------ kinds and keys

struct KindName {
  const wchar_t* name;
  DialogControlKind kind;
};

// Searched by name when parsing and by kind in DialogControlKindName, so each kind and each name
// must appear once.
constexpr KindName kKindNames[] = {
    {L"LTEXT", DialogControlKind::LText},
    {L"STATIC", DialogControlKind::Static},
    {L"ICON", DialogControlKind::Icon},
    {L"EDITTEXT", DialogControlKind::EditText},
    {L"COMBOBOX", DialogControlKind::ComboBox},
    {L"AUTOCHECKBOX", DialogControlKind::AutoCheckBox},
    {L"PUSHBUTTON", DialogControlKind::PushButton},
    {L"DEFPUSHBUTTON", DialogControlKind::DefPushButton},
    {L"LINK", DialogControlKind::Link},
};

struct KeyName {
  const wchar_t* name;
  UINT key;
};

// Holds only keys with a name of their own; letters, digits and function keys are computed in
// AcceleratorKeyName and AcceleratorKeyFromName.
constexpr KeyName kKeyNames[] = {
    {L"Back", ResKey::Back},         {L"Tab", ResKey::Tab},       {L"Return", ResKey::Return},
    {L"Escape", ResKey::Escape},     {L"Space", ResKey::Space},   {L"PageUp", ResKey::PageUp},
    {L"PageDown", ResKey::PageDown}, {L"End", ResKey::End},       {L"Home", ResKey::Home},
    {L"Left", ResKey::Left},         {L"Up", ResKey::Up},         {L"Right", ResKey::Right},
    {L"Down", ResKey::Down},         {L"Insert", ResKey::Insert}, {L"Delete", ResKey::Delete},
};

// ------------------------------------------------------------------ the reader

class CResourceReader {
 public:
  // Writes finished resources straight into the caller's tables, which must be empty at the start:
  // duplicates are detected through the line maps below, not through the tables.
  CResourceReader(CResourceLoadError& error, ResourceTables& tables) : m_error(error), m_t(tables) {}

  BOOL Line(std::string_view line, std::size_t lineNo);
  BOOL Finish();

 private:
  // The open block decides which statements are allowed. One value is enough because blocks do not
  // nest; popups inside a menu are tracked by m_levels.
  enum class Block { None, Dialog, Menu, Accelerators };

  BOOL TopLevel(CStatement& st);
  BOOL InDialog(CStatement& st);
  BOOL InMenu(CStatement& st);
  BOOL InAccelerators(CStatement& st);
  BOOL EndDialog(CStatement& st);
  BOOL EndMenuLevel(CStatement& st);
  BOOL AddMenuItem(CStatement& st, MenuTemplateItem item);
  // A resource id not seen before in its table.
  BOOL NewId(CStatement& st, std::map<UINT, std::size_t>& lineOf, std::size_t count, std::size_t nMax, What what,
             UINT& id);

  CResourceLoadError& m_error;
  ResourceTables& m_t;
  // For each number the line it first appeared in, kept for the whole load so that a duplicate can
  // name the earlier line.
  std::map<UINT, std::size_t> m_stringLines, m_dialogLines, m_menuLines, m_accelLines;
  // Kept as a member so that its storage is reused from line to line.
  std::vector<Token> m_tokens;

  Block m_block = Block::None;
  // Where the open block began; an unclosed block or an empty accelerator table is reported with
  // it.
  std::size_t m_blockLine = 0;
  // The dialog being read.
  DialogTemplate m_dialog;
  // Which of the one-time statements the current dialog has had. They may come in any order, so
  // what depends on two of them is checked at END.
  bool m_bStyle = false, m_bCaption = false, m_bFont = false;
  std::map<UINT, std::size_t> m_controlLines;
  // The menu being read: the open levels, the menu itself first; each level
  // keeps the line it was opened in.
  MenuTemplate m_menu;
  std::vector<std::pair<MenuTemplateItem, std::size_t>> m_levels;
  // The accelerator table being read, and the line of each key in it.
  AcceleratorTable m_accel;
  std::map<std::pair<BYTE, UINT>, std::size_t> m_keyLines;
};

BOOL CResourceReader::Line(std::string_view line, std::size_t lineNo) {
  std::size_t first = 0;
  while (first < line.size() && IsBlank(line[first])) ++first;
  // Applies inside blocks as well, so empty lines and comments may stand between the statements of
  // a dialog or menu.
  if (first == line.size() || line[first] == '#') return TRUE;

  const char lead = line[first];
  // The first non-blank character alone decides. A keyword in small letters is thus treated as a
  // string entry, and at the top level the message speaks of an invalid string number.
  const bool keyword = lead >= 'A' && lead <= 'Z';
  if (!keyword) {
    if (m_block != Block::None) {
      return m_error.AtLine(lineNo, L"Texteintrag innerhalb eines Blocks (fehlt ein END?)",
                            L"string entry inside a block (is an END missing?)");
    }
    // Passes the whole line, not the part from first on, so that leading blanks are noticed and
    // refused.
    return ParseStringEntry(line, lineNo, m_error, m_stringLines, m_t.strings);
  }
  if (!Tokenize(line, lineNo, m_error, m_tokens)) return FALSE;
  CStatement st(m_tokens, lineNo, m_error);
  if (!st.Word(0, {L"Das Schlüsselwort", L"The keyword"})) return FALSE;
  switch (m_block) {
    case Block::None:
      return TopLevel(st);
    case Block::Dialog:
      return InDialog(st);
    case Block::Menu:
      return InMenu(st);
    case Block::Accelerators:
      return InAccelerators(st);
  }
  return FALSE;
}

// Reads the number in field 1 and reserves it when the block opens, not when it ends. count covers
// finished blocks only, which is exact since no other block can be open at this point.
BOOL CResourceReader::NewId(CStatement& st, std::map<UINT, std::size_t>& lineOf, std::size_t count, std::size_t nMax,
                            What what, UINT& id) {
  if (!st.Number(1, 1, 65535, what, id)) return FALSE;
  if (count >= nMax)
    return st.Fail(L"mehr als %zu %s-Blöcke", L"more than %zu %s blocks", nMax, WordText(st.Keyword()));
  auto [it, inserted] = lineOf.emplace(id, st.Line());
  if (!inserted) {
    return st.Fail(L"%s %u steht schon in Zeile %zu", L"%s %u already appears in line %zu", WordText(st.Keyword()), id,
                   it->second);
  }
  return TRUE;
}

BOOL CResourceReader::TopLevel(CStatement& st) {
  const std::string_view kw = st.Keyword();
  UINT id = 0;
  if (kw == "DIALOG") {
    if (!st.Arity(6, 6, {L"DIALOG Nummer x y Breite Höhe", L"DIALOG number x y width height"})) return FALSE;
    if (!NewId(st, m_dialogLines, m_t.dialogs.size(), Limits::kMaxDialogs, {L"Die Dialognummer", L"The dialog number"},
               id))
      return FALSE;
    UINT v[4];
    for (std::size_t i = 0; i < 4; ++i) {
      // Fields 2 and 3 are the position and may be 0; fields 4 and 5 are the size and start at 1,
      // so a dialog cannot be empty.
      if (!st.Number(2 + i, i < 2 ? 0 : 1, Limits::kMaxDialogUnits, {L"Die Lage", L"The position"}, v[i])) return FALSE;
    }
    m_dialog = DialogTemplate();
    m_dialog.nID = id;
    // The rectangle holds edges, not sizes: position 10, 20 with size 200, 100 becomes 10, 20,
    // 210, 120. With each field at most 4096, an edge is at most 8192.
    m_dialog.rect = CRect(static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + v[2]),
                          static_cast<LONG>(v[1] + v[3]));
    // State left from the previous dialog must go; otherwise its STYLE would count for this one
    // and its control numbers would be reported as duplicates.
    m_bStyle = m_bCaption = m_bFont = false;
    m_controlLines.clear();
    m_block = Block::Dialog;
  } else if (kw == "MENU") {
    if (!st.Arity(2, 2, {L"MENU Nummer", L"MENU number"})) return FALSE;
    if (!NewId(st, m_menuLines, m_t.menus.size(), Limits::kMaxMenus, {L"Die Menünummer", L"The menu number"}, id))
      return FALSE;
    m_menu = MenuTemplate();
    m_menu.nID = id;
    m_levels.clear();
    // The bottom level stands for the menu itself and only collects its items, so that AddMenuItem
    // can treat menu and popups alike. EndMenuLevel moves the items to m_menu at the last END.
    m_levels.emplace_back(MenuTemplateItem(), st.Line());
    m_levels.back().first.kind = MenuItemKind::Popup;
    m_block = Block::Menu;
  } else if (kw == "ACCELERATORS") {
    if (!st.Arity(2, 2, {L"ACCELERATORS Nummer", L"ACCELERATORS number"})) return FALSE;
    if (!NewId(st, m_accelLines, m_t.accelerators.size(), Limits::kMaxAcceleratorTables,
               {L"Die Tabellennummer", L"The table number"}, id)) {
      return FALSE;
    }
    m_accel = AcceleratorTable();
    m_accel.nID = id;
    m_keyLines.clear();
    m_block = Block::Accelerators;
  } else {
    return st.Fail(L"unbekannte Anweisung %s (erwartet: ein Texteintrag, DIALOG, MENU oder ACCELERATORS)",
                   L"unknown statement %s (expected a string entry, DIALOG, MENU or ACCELERATORS)", WordText(kw));
  }
  // Reached by all three kinds of block, but not by a failed statement.
  m_blockLine = st.Line();
  return TRUE;
}

BOOL CResourceReader::InDialog(CStatement& st) {
  const std::string_view kw = st.Keyword();
  if (kw == "END") {
    if (!st.Arity(1, 1, {L"END", L"END"})) return FALSE;
    return EndDialog(st);
  }
  if (kw == "STYLE") {
    if (m_bStyle) return st.Fail(L"STYLE steht zweimal da", L"STYLE is given twice");
    if (!st.Arity(2, kMaxTokens, {L"STYLE Stil ...", L"STYLE style ..."})) return FALSE;
    if (!ParseStyles(st, 1, kDialogStyles, m_dialog.nStyle)) return FALSE;
    const bool child = m_dialog.HasStyle(ResStyle::WS_CHILD), popup = m_dialog.HasStyle(ResStyle::WS_POPUP);
    // Equal means both or neither, and both cases are wrong.
    if (child == popup) {
      return st.Fail(L"genau einer der Stile WS_CHILD und WS_POPUP ist nötig",
                     L"exactly one of the styles WS_CHILD and WS_POPUP is needed");
    }
    m_bStyle = true;
    return TRUE;
  }
  if (kw == "CAPTION") {
    if (m_bCaption) return st.Fail(L"CAPTION steht zweimal da", L"CAPTION is given twice");
    if (!st.Arity(2, 2, {L"CAPTION \"Titel\"", L"CAPTION \"title\""})) return FALSE;
    m_bCaption = true;
    // An empty title is accepted and still counts as the one CAPTION allowed.
    return st.Text(1, {L"Der Titel", L"The title"}, m_dialog.strCaption);
  }
  if (kw == "FONT") {
    if (m_bFont) return st.Fail(L"FONT steht zweimal da", L"FONT is given twice");
    if (!st.Arity(3, 3, {L"FONT Punkte \"Schrift\"", L"FONT points \"face\""})) return FALSE;
    UINT points = 0;
    if (!st.Number(1, 1, Limits::kMaxFontPoints, {L"Die Schriftgröße", L"The font size"}, points)) return FALSE;
    if (!st.Text(2, {L"Die Schrift", L"The font"}, m_dialog.strFontName)) return FALSE;
    if (m_dialog.strFontName.IsEmpty() ||
        static_cast<std::size_t>(m_dialog.strFontName.GetLength()) > Limits::kMaxFontNameLength) {
      return st.Fail(L"der Schriftname muss 1 bis %zu Zeichen haben", L"the font name must have 1 to %zu characters",
                     Limits::kMaxFontNameLength);
    }
    m_dialog.nFontPointSize = static_cast<int>(points);
    m_bFont = true;
    return TRUE;
  }
  if (kw == "CONTROL") {
    // Seven fields follow the keyword; the styles from token 8 on are optional.
    if (!st.Arity(8, kMaxTokens,
                  {L"CONTROL Nummer Art x y Breite Höhe \"Text\" Stil ...",
                   L"CONTROL number kind x y width height \"text\" style ..."}))
      return FALSE;
    if (m_dialog.controls.size() >= Limits::kMaxControls) {
      return st.Fail(L"mehr als %zu Steuerelemente im Dialog", L"more than %zu controls in the dialog",
                     Limits::kMaxControls);
    }
    DialogControl control;
    // Number accepts digits only, so -1 needs its own branch. The range below ends at 65534, which
    // keeps out 65535, the 16-bit form of -1.
    if (!st.At(1).quoted && st.At(1).word == "-1") {
      control.nID = kStaticControlId;
    } else if (!st.Number(1, 1, 65534, {L"Die Nummer des Steuerelements (oder -1)", L"The control number (or -1)"},
                          control.nID)) {
      return FALSE;
    }
    if (!st.Word(2, {L"Die Art", L"The kind"})) return FALSE;
    const CString kindName = WordText(st.At(2).word);
    if (!DialogControlKindFromName(kindName, control.kind)) {
      return st.Fail(L"unbekannte Art von Steuerelement %s", L"unknown kind of control %s", kindName);
    }
    UINT v[4];
    for (std::size_t i = 0; i < 4; ++i) {
      // Unlike the dialog itself, a control may have width or height 0.
      if (!st.Number(3 + i, 0, Limits::kMaxDialogUnits, {L"Die Lage", L"The position"}, v[i])) return FALSE;
    }
    control.rect = CRect(static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + v[2]),
                         static_cast<LONG>(v[1] + v[3]));
    if (!st.Text(7, {L"Der Text", L"The text"}, control.strText)) return FALSE;
    // Has to follow the reading of the kind, which selects the allowed styles.
    if (!ParseStyles(st, 8, AllowedControlStyles(control.kind), control.nStyle)) return FALSE;

    switch (control.kind) {
      case DialogControlKind::Icon: {
        // The text names the icon resource, as the design's templates do.
        const std::wstring& s = control.strText.GetStdString();
        UINT image = 0;
        // Five digits give at most 99999, so the range check below sees the true value. For a
        // longer text digits is already false and the computed number does not matter.
        bool digits = !s.empty() && s.size() <= 5;
        for (wchar_t c : s) {
          if (c < L'0' || c > L'9')
            digits = false;
          else
            image = image * 10 + static_cast<UINT>(c - L'0');
        }
        if (!digits || image == 0 || image > 65535) {
          return st.Fail(L"der Text eines ICON ist die Nummer des Symbols",
                         L"the text of an ICON is the icon's number");
        }
        control.nImageId = image;
        // The number now lives in nImageId; left in the text, it could be taken for a caption.
        control.strText.Empty();
        break;
      }
      case DialogControlKind::EditText:
      case DialogControlKind::ComboBox:
        if (!control.strText.IsEmpty()) {
          return st.Fail(L"ein Eingabefeld hat keinen Text in der Vorlage",
                         L"an edit or combo box has no text in the template");
        }
        break;
      case DialogControlKind::Link:
      // Texts of these two kinds are taken as they are, with any & in them unchecked.
      case DialogControlKind::Static:
        break;
      default:
        // Covers LTEXT, the check box and both push buttons. Of these only LTEXT may carry
        // SS_NOPREFIX, so the texts of buttons and check boxes are checked in every case.
        if (!control.HasStyle(ResStyle::SS_NOPREFIX) && !MnemonicsValid(control.strText)) {
          return st.Fail(L"ungültiges & im Text (&& für ein &, höchstens ein Kennbuchstabe)",
                         L"invalid & in the text (&& for one &, at most one mnemonic)");
        }
    }
    // Controls with -1 are left out of the map and may occur as often as needed.
    if (control.nID != kStaticControlId) {
      auto [it, inserted] = m_controlLines.emplace(control.nID, st.Line());
      if (!inserted) {
        return st.Fail(L"Steuerelement %u steht schon in Zeile %zu", L"control %u already appears in line %zu",
                       control.nID, it->second);
      }
    }
    m_dialog.controls.push_back(std::move(control));
    return TRUE;
  }
  return st.Fail(L"unbekannte Anweisung %s im Dialog (erwartet: STYLE, CAPTION, FONT, CONTROL oder END)",
                 L"unknown statement %s in a dialog (expected STYLE, CAPTION, FONT, CONTROL or END)", WordText(kw));
}

BOOL CResourceReader::EndDialog(CStatement& st) {
  if (!m_bStyle) return st.Fail(L"dem Dialog fehlt STYLE", L"the dialog has no STYLE");
  // Both present or both absent. This waits for END because FONT may stand before or after STYLE.
  if (m_dialog.HasStyle(ResStyle::DS_SETFONT) != m_bFont) {
    return st.Fail(L"DS_SETFONT und FONT gehören zusammen", L"DS_SETFONT and FONT go together");
  }
  // Copied out first, so that the key does not depend on an object that is being moved from.
  const UINT id = m_dialog.nID;
  m_t.dialogs.emplace(id, std::move(m_dialog));
  // A moved-from object has unspecified content; a fresh one leaves a known state.
  m_dialog = DialogTemplate();
  m_block = Block::None;
  return TRUE;
}

BOOL CResourceReader::AddMenuItem(CStatement& st, MenuTemplateItem item) {
  // The innermost open level takes the item. Separators and finished popups count towards its
  // limit like any other item.
  std::vector<MenuTemplateItem>& items = m_levels.back().first.items;
  if (items.size() >= Limits::kMaxMenuItems) {
    return st.Fail(L"mehr als %zu Einträge in einem Menü", L"more than %zu items in one menu", Limits::kMaxMenuItems);
  }
  items.push_back(std::move(item));
  return TRUE;
}

BOOL CResourceReader::InMenu(CStatement& st) {
  const std::string_view kw = st.Keyword();
  if (kw == "END") {
    if (!st.Arity(1, 1, {L"END", L"END"})) return FALSE;
    return EndMenuLevel(st);
  }
  if (kw == "SEPARATOR") {
    if (!st.Arity(1, 1, {L"SEPARATOR", L"SEPARATOR"})) return FALSE;
    MenuTemplateItem item;
    item.kind = MenuItemKind::Separator;
    return AddMenuItem(st, std::move(item));
  }
  const bool popup = kw == "POPUP";
  if (!popup && kw != "ITEM") {
    return st.Fail(L"unbekannte Anweisung %s im Menü (erwartet: POPUP, ITEM, SEPARATOR oder END)",
                   L"unknown statement %s in a menu (expected POPUP, ITEM, SEPARATOR or END)", WordText(kw));
  }
  MenuTemplateItem item;
  // Index of the text token: 1 for POPUP, 2 for ITEM, where the command number comes first. The
  // options start right behind it.
  std::size_t next = 1;
  if (popup) {
    if (!st.Arity(2, 4, {L"POPUP \"Text\" [GRAYED] [DISABLED]", L"POPUP \"text\" [GRAYED] [DISABLED]"})) return FALSE;
    item.kind = MenuItemKind::Popup;
  } else {
    if (!st.Arity(3, 6,
                  {L"ITEM Befehl \"Text\" [GRAYED] [DISABLED] [CHECKED]",
                   L"ITEM command \"text\" [GRAYED] [DISABLED] [CHECKED]"}))
      return FALSE;
    if (!st.Number(1, 1, 65535, {L"Die Befehlsnummer", L"The command number"}, item.nCommandId)) return FALSE;
    next = 2;
  }
  if (!st.Text(next, {L"Der Text", L"The text"}, item.strText)) return FALSE;
  if (item.strText.IsEmpty()) return st.Fail(L"der Text ist leer", L"the text is empty");
  if (!MnemonicsValid(item.strText)) {
    return st.Fail(L"ungültiges & im Text (&& für ein &, höchstens ein Kennbuchstabe)",
                   L"invalid & in the text (&& for one &, at most one mnemonic)");
  }
  for (std::size_t i = next + 1; i < st.Count(); ++i) {
    if (!st.Word(i, {L"Die Eigenschaft", L"The option"})) return FALSE;
    const std::string_view w = st.At(i).word;
    UINT flag = 0;
    if (w == "GRAYED")
      flag = kMenuItemGrayed;
    else if (w == "DISABLED")
      flag = kMenuItemDisabled;
    else if (w == "CHECKED" && !popup)
      flag = kMenuItemChecked;
    // CHECKED on a POPUP also ends here, because the chain above accepts it for an ITEM only.
    if (flag == 0) return st.Fail(L"unbekannte Eigenschaft %s", L"unknown option %s", WordText(w));
    if (item.nFlags & flag) return st.Fail(L"%s steht zweimal da", L"%s is given twice", WordText(w));
    item.nFlags |= flag;
  }
  if (!popup) return AddMenuItem(st, std::move(item));
  // The menu itself is the first level, so the popups nest one less deep.
  if (m_levels.size() > Limits::kMaxMenuDepth) {
    // With a limit of 8, m_levels can hold nine entries, the menu and eight nested popups; one
    // more popup is refused.
    return st.Fail(L"Menüs tiefer als %zu Stufen verschachtelt", L"menus nested deeper than %zu levels",
                   Limits::kMaxMenuDepth);
  }
  // The popup is only opened here. It joins its parent at its own END, when its items are
  // complete.
  m_levels.emplace_back(std::move(item), st.Line());
  return TRUE;
}

// Closes the innermost level. For a menu with one popup the first END finds two levels and moves
// the popup into the menu's items; the second finds one level and stores the whole menu.
BOOL CResourceReader::EndMenuLevel(CStatement& st) {
  if (m_levels.back().first.items.empty()) {
    return st.Fail(L"das Menü aus Zeile %zu ist leer", L"the menu from line %zu is empty", m_levels.back().second);
  }
  if (m_levels.size() == 1) {
    m_menu.items = std::move(m_levels.back().first.items);
    m_levels.clear();
    const UINT id = m_menu.nID;
    m_t.menus.emplace(id, std::move(m_menu));
    m_menu = MenuTemplate();
    m_block = Block::None;
    return TRUE;
  }
  MenuTemplateItem done = std::move(m_levels.back().first);
  // The level must be removed before AddMenuItem runs, which adds to the last level: now the
  // parent. If the parent is full, the message names the line of this END.
  m_levels.pop_back();
  return AddMenuItem(st, std::move(done));
}

BOOL CResourceReader::InAccelerators(CStatement& st) {
  const std::string_view kw = st.Keyword();
  if (kw == "END") {
    if (!st.Arity(1, 1, {L"END", L"END"})) return FALSE;
    if (m_accel.entries.empty()) {
      return st.Fail(L"die Tabelle aus Zeile %zu ist leer", L"the table from line %zu is empty", m_blockLine);
    }
    const UINT id = m_accel.nID;
    m_t.accelerators.emplace(id, std::move(m_accel));
    m_accel = AcceleratorTable();
    m_block = Block::None;
    return TRUE;
  }
  if (kw != "KEY") {
    return st.Fail(L"unbekannte Anweisung %s in der Tabelle (erwartet: KEY oder END)",
                   L"unknown statement %s in the table (expected KEY or END)", WordText(kw));
  }
  if (!st.Arity(3, 3, {L"KEY [Ctrl+][Shift+][Alt+]Taste Befehl", L"KEY [Ctrl+][Shift+][Alt+]key command"}))
    return FALSE;
  if (!st.Word(1, {L"Die Taste", L"The key"})) return FALSE;
  if (m_accel.entries.size() >= Limits::kMaxAccelerators) {
    return st.Fail(L"mehr als %zu Tasten in der Tabelle", L"more than %zu keys in the table", Limits::kMaxAccelerators);
  }
  AcceleratorEntry entry;
  std::string_view spec = st.At(1).word;
  for (std::size_t plus = spec.find('+'); plus != std::string_view::npos && plus + 1 < spec.size();
       plus = spec.find('+')) {
    // For "Ctrl+Shift+S" the rounds take off "Ctrl" and then "Shift", and "S" remains as the key.
    // A plus at the very end does not separate anything: "Ctrl+" stays whole and fails as an
    // unknown key.
    const std::string_view mod = spec.substr(0, plus);
    BYTE bit = 0;
    if (mod == "Ctrl")
      bit = kAccelCtrl;
    else if (mod == "Shift")
      bit = kAccelShift;
    else if (mod == "Alt")
      bit = kAccelAlt;
    // Rejects an unknown or empty modifier as well as a repeated one. The order is free:
    // "Shift+Ctrl+S" gives the same bits as "Ctrl+Shift+S".
    if (bit == 0 || (entry.nModifiers & bit)) {
      return st.Fail(L"ungültige Umschalttaste %s (erwartet: Ctrl, Shift, Alt, je einmal)",
                     L"invalid modifier %s (expected Ctrl, Shift, Alt, each once)", WordText(mod));
    }
    entry.nModifiers |= bit;
    spec.remove_prefix(plus + 1);
  }
  if (!AcceleratorKeyFromName(WordText(spec), entry.nKey)) {
    return st.Fail(L"unbekannte Taste %s", L"unknown key %s", WordText(spec));
  }
  if (!st.Number(2, 1, 65535, {L"Die Befehlsnummer", L"The command number"}, entry.nCommandId)) return FALSE;
  // Modifiers and key together form the map key, so S and Ctrl+S may stand in one table, while the
  // same combination in another order is a duplicate. Two keys may share a command.
  auto [it, inserted] = m_keyLines.emplace(std::make_pair(entry.nModifiers, entry.nKey), st.Line());
  if (!inserted) {
    return st.Fail(L"die Taste %s steht schon in Zeile %zu", L"the key %s already appears in line %zu",
                   WordText(st.At(1).word), it->second);
  }
  m_accel.entries.push_back(entry);
  return TRUE;
}

// Has to be called after the last line; an open block shows only there. Its resource has not been
// stored at that point.
BOOL CResourceReader::Finish() {
  if (m_block == Block::None) return TRUE;
  return m_error.AtLine(m_blockLine, L"der Block endet nicht mit END", L"the block has no END");
}

}  // namespace

BOOL ParseResourceText(std::string_view text, const CString& sourceName, CString* pError, ResourceTables& tables) {
  CResourceLoadError error(sourceName, pError);
  // Repeated here although LoadFromFile has its own limit, because LoadFromText can be given a
  // text from elsewhere.
  if (text.size() > Limits::kMaxFileBytes) {
    return error.Whole(L"größer als %zu Bytes", L"larger than %zu bytes", Limits::kMaxFileBytes);
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  // Clears the target before the first line, and a failure leaves whatever was read up to then.
  // Callers that want to keep old content must pass a separate object.
  tables = ResourceTables();
  CResourceReader reader(error, tables);
  std::size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    // Empty lines and comments count too, so line numbers in messages match those in an editor.
    if (lineNo > Limits::kMaxLines) {
      return error.Whole(L"mehr als %zu Zeilen", L"more than %zu lines", Limits::kMaxLines);
    }
    std::size_t nl = text.find('\n');
    // Without another line feed nl is npos, and substr then takes all the rest, so a last line
    // without a line end is read as well. A line feed at the very end adds no extra empty line.
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Measured after the line end is removed, so LF and CR-LF files have the same limit.
    if (line.size() > Limits::kMaxLineBytes) {
      return error.AtLine(lineNo, L"Zeile länger als %zu Bytes", L"line longer than %zu bytes", Limits::kMaxLineBytes);
    }
    if (!reader.Line(line, lineNo)) return FALSE;
  }
  return reader.Finish();
}

// ------------------------------------------------------------------ names

const wchar_t* ResStyleName(std::uint32_t nFlag) {
  for (const StyleName& s : kStyleNames) {
    // Compares the whole value: a combination of several styles has no name here and gives null.
    if (s.flag == nFlag) return s.name;
  }
  return nullptr;
}

const wchar_t* DialogControlKindName(DialogControlKind kind) {
  for (const KindName& k : kKindNames) {
    if (k.kind == kind) return k.name;
  }
  return nullptr;
}

BOOL DialogControlKindFromName(const CString& name, DialogControlKind& kind) {
  for (const KindName& k : kKindNames) {
    if (name == k.name) {
      kind = k.kind;
      return TRUE;
    }
  }
  // On this path kind is unchanged.
  return FALSE;
}

const wchar_t* AcceleratorKeyName(UINT nKey) {
  static const wchar_t* const kLetters[] = {L"A", L"B", L"C", L"D", L"E", L"F", L"G", L"H", L"I",
                                            L"J", L"K", L"L", L"M", L"N", L"O", L"P", L"Q", L"R",
                                            L"S", L"T", L"U", L"V", L"W", L"X", L"Y", L"Z"};
  static const wchar_t* const kDigits[] = {L"0", L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9"};
  static const wchar_t* const kFunctions[] = {L"F1",  L"F2",  L"F3",  L"F4",  L"F5",  L"F6",  L"F7",  L"F8",
                                              L"F9",  L"F10", L"F11", L"F12", L"F13", L"F14", L"F15", L"F16",
                                              L"F17", L"F18", L"F19", L"F20", L"F21", L"F22", L"F23", L"F24"};
  // The codes of letters and digits are their capital characters, so the offset from 'A' or '0' is
  // the array index. The results are string literals and stay valid for the whole run.
  if (nKey >= 'A' && nKey <= 'Z') return kLetters[nKey - 'A'];
  if (nKey >= '0' && nKey <= '9') return kDigits[nKey - '0'];
  // The 24 function keys have consecutive codes from F1 on, so F12 is offset 11; the upper bound
  // is exclusive.
  if (nKey >= ResKey::F1 && nKey < ResKey::F1 + 24) return kFunctions[nKey - ResKey::F1];
  for (const KeyName& k : kKeyNames) {
    if (k.key == nKey) return k.name;
  }
  return nullptr;
}

BOOL AcceleratorKeyFromName(const CString& name, UINT& nKey) {
  const std::wstring& s = name.GetStdString();
  if (s.size() == 1 && ((s[0] >= L'A' && s[0] <= L'Z') || (s[0] >= L'0' && s[0] <= L'9'))) {
    // A single small letter does not match and ends in FALSE, and so does every other spelling
    // that differs from the names listed. "F" alone is the letter key.
    nKey = s[0];
    return TRUE;
  }
  // The first digit must not be 0, so "F0" and "F01" are no keys.
  if (s.size() >= 2 && s.size() <= 3 && s[0] == L'F' && s[1] >= L'1' && s[1] <= L'9') {
    UINT n = static_cast<UINT>(s[1] - L'0');
    if (s.size() == 3) {
      if (s[2] < L'0' || s[2] > L'9') return FALSE;
      // For "F12" n goes from 1 to 12, and the result is F1 + 11. "F25" fails the range check that
      // follows.
      n = n * 10 + static_cast<UINT>(s[2] - L'0');
    }
    if (n < 1 || n > 24) return FALSE;
    nKey = ResKey::F1 + n - 1;
    return TRUE;
  }
  for (const KeyName& k : kKeyNames) {
    if (name == k.name) {
      nKey = k.key;
      return TRUE;
    }
  }
  return FALSE;
}

const DialogControl* DialogTemplate::FindControl(UINT nControlId) const {
  // Returns the first match; for kStaticControlId, which may occur repeatedly, that is the first
  // such control in template order. The pointer refers to an element of controls and is valid only
  // while that vector is unchanged.
  for (const DialogControl& c : controls) {
    if (c.nID == nControlId) return &c;
  }
  return nullptr;
}
