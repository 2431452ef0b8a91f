#include "framework/util/TextScanner.h"

#include "framework/util/StringHelpers.h"
#include "platform/mfc/CStringArray.h"
#include "platform/os/CaseMap.h"

namespace {

// The message texts by index. The program registers none, so every message
// reads "Syntaxerror".
const CStringArray& MessageTable() {
  static const CStringArray table;
  return table;
}

bool IsAsciiLetter(wchar_t ch) { return (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z'); }

wchar_t AsciiUpper(wchar_t ch) { return ch >= L'a' && ch <= L'z' ? static_cast<wchar_t>(ch - L'a' + L'A') : ch; }

}  // namespace

CScanner::CScanner(const CString& strText) : m_strText(strText) {}

wchar_t CScanner::At(int nPos) const { return nPos >= 0 && nPos < m_strText.GetLength() ? m_strText[nPos] : L'\0'; }

void CScanner::SetPos(int nPos) { m_nPos = nPos < 0 ? 0 : nPos; }

int CScanner::SkipChar(wchar_t ch) {
  int count = 0;
  while (!IsAtEnd() && At(m_nPos) == ch) {
    ++m_nPos;
    ++count;
  }
  return count;
}

BOOL CScanner::SkipComment() {
  const int length = m_strText.GetLength();
  if (length - m_nPos < 2 || At(m_nPos) != L'/') return FALSE;
  if (At(m_nPos + 1) == L'/') {
    const int lineFeed = m_strText.Find(L'\n', m_nPos + 2);
    m_nPos = lineFeed < 0 ? length : lineFeed;
    return TRUE;
  }
  if (At(m_nPos + 1) == L'*') {
    const int close = m_strText.Find(L"*/", m_nPos + 2);
    m_nPos = close < 0 ? length : close + 2;
    return TRUE;
  }
  return FALSE;
}

int CScanner::GetErrorColumn() const {
  if (m_nErrorPos < 1) return 0;
  const int end = m_nErrorPos < m_strText.GetLength() ? m_nErrorPos : m_strText.GetLength();
  int lineStart = 0;
  for (int i = end - 1; i >= 0; --i) {
    if (m_strText[i] == L'\n') {
      lineStart = i + 1;
      break;
    }
  }
  return end - lineStart;
}

int CScanner::GetErrorLine() const {
  if (m_nErrorPos < 1) return 1;
  const int end = m_nErrorPos < m_strText.GetLength() ? m_nErrorPos : m_strText.GetLength();
  int line = 1;
  for (int i = 0; i < end; ++i) {
    if (m_strText[i] == L'\n') ++line;
  }
  return line;
}

CString CScanner::GetMessageText() const {
  const CStringArray& table = MessageTable();
  if (m_nMessageIndex >= 0 && m_nMessageIndex < table.GetSize()) return table[m_nMessageIndex];
  return CString(L"Syntaxerror");
}

int CScanner::ReadChar(wchar_t& ch) {
  const int start = SkipDelimiters();
  if (IsAtEnd()) {
    ch = L'\0';
    return start;
  }
  ch = At(m_nPos++);
  return m_nPos;
}

int CScanner::ReadNumber(CString& strNumber) {
  const int start = SkipDelimiters();
  strNumber.Empty();
  while (!IsAtEnd() && IsDigit(At(m_nPos)) && strNumber.GetLength() < kMaxNumberDigits) strNumber += At(m_nPos++);
  return start;
}

CString CScanner::GetLine(int nLine) const {
  if (nLine < 1) return CString();
  int begin = 0;
  for (int line = 1; line < nLine; ++line) {
    const int lineFeed = m_strText.Find(L'\n', begin);
    if (lineFeed < 0) return CString();
    begin = lineFeed + 1;
  }
  if (begin > m_strText.GetLength()) return CString();
  const int lineFeed = m_strText.Find(L'\n', begin);
  CString text = lineFeed < 0 ? m_strText.Mid(begin) : m_strText.Mid(begin, lineFeed - begin);
  text.Remove(L'\r');
  return text;
}

int CScanner::ReadChars(int nCount, CString& strChars) {
  const int start = m_nPos;
  strChars.Empty();
  if (nCount < 1 || nCount > kMaxChars || IsAtEnd()) return start;
  strChars = m_strText.Mid(m_nPos, nCount);
  m_nPos += strChars.GetLength();
  return start;
}

int CScanner::ReadUntil(CString& strText, wchar_t ch) {
  const int start = m_nPos;
  strText.Empty();
  while (!IsAtEnd() && At(m_nPos) != ch && strText.GetLength() < kMaxChars) strText += At(m_nPos++);
  if (!IsAtEnd() && At(m_nPos) == ch) ++m_nPos;
  return start;
}

int CScanner::ReadRest(CString& strRest) {
  strRest.Empty();
  const int remaining = m_strText.GetLength() - m_nPos;
  if (remaining <= 0 || remaining > kMaxRest) return 0;
  strRest = m_strText.Mid(m_nPos);
  return strRest.GetLength();
}

int CScanner::ReadWord(CString& strWord) {
  strWord.Empty();
  for (int skipped = 0; !IsAtEnd() && IsDelimiter(At(m_nPos)) && skipped < kMaxRest; ++skipped) ++m_nPos;
  const int start = m_nPos;
  while (!IsAtEnd() && !IsDelimiter(At(m_nPos)) && strWord.GetLength() < kMaxRest) strWord += At(m_nPos++);
  return start;
}

int CScanner::ReadToken(CString& strToken) {
  const int start = SkipDelimiters();
  strToken.Empty();
  if (IsAtEnd()) return start;
  if (IsNameChar(At(m_nPos))) {
    while (!IsAtEnd() && IsNameChar(At(m_nPos))) strToken += At(m_nPos++);
  } else {
    strToken += At(m_nPos++);
  }
  return start;
}

BOOL CScanner::IsLetter(wchar_t ch) const {
  if (IsAsciiLetter(ch)) return TRUE;
  if (ch == L'\0') return FALSE;
  static constexpr wchar_t kGermanLetters[] = L"\u00df\u00e4\u00fc\u00f6\u00c4\u00dc\u00d6";
  for (const wchar_t* p = kGermanLetters; *p; ++p) {
    if (*p == ch) return TRUE;
  }
  // Independent of the process locale: a character with a case partner.
  return kv::os::ToUpperChar(ch) != ch || kv::os::ToLowerChar(ch) != ch ? TRUE : FALSE;
}

BOOL CScanner::IsNameChar(wchar_t ch) const { return IsLetter(ch) || IsDigit(ch) || ch == L'_' ? TRUE : FALSE; }

BOOL CScanner::IsDelimiter(wchar_t ch) const { return ch != L'\0' && m_strDelimiters.Find(ch) >= 0 ? TRUE : FALSE; }

BOOL CScanner::MatchTextAt(const CString& strText) {
  const int length = strText.GetLength();
  if (m_nPos + length > m_strText.GetLength()) return FALSE;
  if (MakeUpperCopy(m_strText.Mid(m_nPos, length)) != MakeUpperCopy(strText)) return FALSE;
  m_nPos += length;
  return TRUE;
}

BOOL CScanner::PeekToken(const CString& strText) {
  CString token;
  const int start = ReadToken(token);
  if (token.IsEmpty()) return FALSE;
  SetPos(start);
  return token.CompareNoCase(strText) == 0 ? TRUE : FALSE;
}

BOOL CScanner::MatchChars(const CString& strText) {
  const int length = strText.GetLength();
  if (m_nPos + length > m_strText.GetLength()) return FALSE;
  if (m_strText.Mid(m_nPos, length).CompareNoCase(strText) != 0) return FALSE;
  m_nPos += length;
  return TRUE;
}

BOOL CScanner::MatchText(const CString& strText) {
  const int start = SkipDelimiters();
  const int length = strText.GetLength();
  if (m_strText.GetLength() - m_nPos < length) {
    RestorePos(start);
    return FALSE;
  }
  for (int i = 0; i < length; ++i) {
    wchar_t taken = At(m_nPos + i);
    switch (taken) {
      case L'\u00fc':
        taken = L'\u00dc';
        break;
      case L'\u00e4':
        taken = L'\u00c4';
        break;
      case L'\u00f6':
        taken = L'\u00d6';
        break;
      default:
        break;
    }
    const wchar_t wanted = strText[i];
    const bool same = taken == wanted || (IsAsciiLetter(taken) && AsciiUpper(taken) == AsciiUpper(wanted));
    if (!same) {
      RestorePos(start);
      return FALSE;
    }
  }
  m_nPos += length;
  return TRUE;
}

int CScanner::SkipDelimiters() {
  const int start = m_nPos;
  while (!IsAtEnd()) {
    if (IsDelimiter(At(m_nPos))) {
      while (!IsAtEnd() && IsDelimiter(At(m_nPos))) ++m_nPos;
    } else if (!SkipComment()) {
      break;
    }
  }
  return start;
}

BOOL CScanner::FindToken(const CString& strText) {
  const int start = m_nPos;
  if (m_nPos > m_strText.GetLength()) return FALSE;
  for (;;) {
    CString token;
    ReadToken(token);
    if (token.IsEmpty()) break;
    if (token.CompareNoCase(strText) == 0) return TRUE;
  }
  RestorePos(start);
  return FALSE;
}

CString CScanner::ReadTokenText() {
  CString token;
  ReadToken(token);
  return token;
}

void CScanner::ResetError() {
  m_nErrorPos = -1;
  m_nMessageIndex = 0;
  m_nError = 0;
}

void CScanner::SkipToken() {
  CString token;
  ReadToken(token);
}

void CScanner::SetErrorIfFurther(int nError, int nMessageIndex) {
  if (m_nErrorPos < m_nPos) {
    m_nErrorPos = m_nPos;
    m_nMessageIndex = nMessageIndex;
    m_nError = nError;
  }
}

BOOL CScanner::SetText(const CString& strText) {
  m_strText = strText;
  m_nPos = 0;
  ResetError();
  return TRUE;
}

void CScanner::Reset() {
  m_nPos = 0;
  ResetError();
}
