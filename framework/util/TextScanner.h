#pragma once
// A reader for small texts: a text and a read position, with readers for
// tokens, numbers, characters, lines and keywords that skip delimiters and
// comments ("//" to the end of the line, "/* ... */") on the way, and the
// furthest position at which a parse went wrong together with a message
// index, so that a caller can report line, column and message.
//
// No reader fails for running past the end: readers give empty texts, 0 or
// FALSE there and leave the position at the end. Functions that return an
// int position return the position before their skipping ("the start") unless
// said otherwise. A scanner is a plain value and keeps no shared state.
#include "platform/mfc/AfxTypes.h"
#include "platform/mfc/CString.h"

class CScanner {
 public:
  // The characters that separate tokens unless changed.
  static constexpr const wchar_t* kDefaultDelimiters = L" \n\t\r";
  // Upper bounds of single reads.
  static constexpr int kMaxNumberDigits = 20;
  static constexpr int kMaxChars = 10000;
  static constexpr int kMaxRest = 100000;

  explicit CScanner(const CString& strText = CString());
  virtual ~CScanner() = default;

  virtual int GetError() const { return m_nError; }
  virtual void SetError(int nError) { m_nError = nError; }
  virtual int GetErrorPos() const { return m_nErrorPos; }  // -1: none
  virtual void SetErrorPos(int nPos) { m_nErrorPos = nPos; }
  virtual int GetMessageIndex() const { return m_nMessageIndex; }
  virtual void SetMessageIndex(int nIndex) { m_nMessageIndex = nIndex; }
  virtual CString GetDelimiters() const { return m_strDelimiters; }
  virtual void SetDelimiters(const CString& strDelimiters) { m_strDelimiters = strDelimiters; }
  virtual int GetPos() const { return m_nPos; }
  // A negative position counts as 0; one beyond the end is at the end.
  virtual void SetPos(int nPos);

  // Skips consecutive occurrences of ch at the position; returns how many.
  virtual int SkipChar(wchar_t ch);
  virtual void RestorePos(int nPos) { SetPos(nPos); }
  // Moves behind a comment that begins at the position (TRUE).
  virtual BOOL SkipComment();
  virtual BOOL IsAtEnd() const { return m_nPos >= m_strText.GetLength(); }

  // Where the recorded error lies: 0-based column and 1-based line.
  virtual int GetErrorColumn() const;
  virtual int GetErrorLine() const;
  // The text for the message index ("Syntaxerror" when it has none).
  virtual CString GetMessageText() const;

  // Skip, then take one character (0 at the end, and the start is returned);
  // otherwise returns the position after the character.
  virtual int ReadChar(wchar_t& ch);
  // Skip, then up to kMaxNumberDigits digits (empty when no digit follows).
  virtual int ReadNumber(CString& strNumber);
  // Line n (from 1) without CR and LF; empty outside. The position stays.
  virtual CString GetLine(int nLine) const;
  // The next n characters (fewer at the end) without skipping; empty unless
  // 1 <= n <= kMaxChars.
  virtual int ReadChars(int nCount, CString& strChars);
  // The characters up to, not including, the next ch (at most kMaxChars);
  // consumes ch when it follows.
  virtual int ReadUntil(CString& strText, wchar_t ch);
  // The rest of the text from the position, which does not move; returns its
  // length, or 0 with an empty text when more than kMaxRest characters remain.
  virtual int ReadRest(CString& strRest);
  // Skips delimiter characters only (no comments), then takes characters up
  // to the next delimiter; at most kMaxRest each. Returns the position of the
  // word's first character.
  virtual int ReadWord(CString& strWord);
  // Skip, then a run of name characters or a single other character.
  virtual int ReadToken(CString& strToken);

  virtual BOOL IsLetter(wchar_t ch) const;    // ASCII or cased letter, or one of "ßäüöÄÜÖ"
  virtual BOOL IsNameChar(wchar_t ch) const;  // letter, digit or '_'
  virtual BOOL IsDelimiter(wchar_t ch) const;

  // Without skipping: the next characters equal the text, both upper-cased
  // (simple Unicode case mapping); moves behind them.
  virtual BOOL MatchTextAt(const CString& strText);
  // Reads a token and goes back to the start; TRUE when it equals the text
  // without regard to case. An empty token gives FALSE and the skipping stays.
  virtual BOOL PeekToken(const CString& strText);
  virtual BOOL IsDigit(wchar_t ch) const { return ch >= L'0' && ch <= L'9' ? TRUE : FALSE; }
  // Without skipping: as many characters as the text has, equal without
  // regard to case; otherwise the position is restored.
  virtual BOOL MatchChars(const CString& strText);
  // Skip, then the next characters equal the text: the letters A to Z without
  // regard to case, and "ü", "ä", "ö" of the text read as "Ü", "Ä", "Ö" (so
  // keywords are given in upper case). Otherwise the position is restored.
  virtual BOOL MatchText(const CString& strText);
  virtual int SkipDelimiters();
  // Reads tokens until one equals the text without regard to case (position
  // behind it); otherwise the position is restored and the result is FALSE.
  virtual BOOL FindToken(const CString& strText);
  virtual CString ReadTokenText();
  virtual void ResetError();  // no error: position -1, message 0, code 0
  virtual void SkipToken();
  // Records the error at the position when it lies further than the one
  // recorded.
  virtual void SetErrorIfFurther(int nError, int nMessageIndex);
  // New text; position 0 and no error. Returns TRUE.
  virtual BOOL SetText(const CString& strText);
  // Position 0 and no error.
  virtual void Reset();

 private:
  wchar_t At(int nPos) const;  // 0 outside the text

  CString m_strText;
  int m_nError = 0;
  int m_nErrorPos = -1;
  int m_nMessageIndex = 0;
  CString m_strDelimiters = kDefaultDelimiters;
  int m_nPos = 0;
};
