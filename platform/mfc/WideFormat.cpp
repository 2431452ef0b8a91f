/*
 * Turns a wide printf format and its arguments into text appended to a std::wstring. Both entry
 * points wrap their arguments in an ArgReader and pass it to Run, which copies literal text,
 * parses each conversion into a Conversion and draws the matching FormatArg. One formatter per
 * family of conversions then checks the argument's kind and writes the result: numbers through
 * snprintf with a rebuilt format, text and pointers through AppendPadded. The reader only moves
 * forward, so a star width, a star precision and the value must be drawn in that order.
 */
#include "platform/mfc/WideFormat.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/mfc/CString.h"
#include "platform/os/Encoding.h"

namespace kv::mfc {

FormatArg::FormatArg(const CString& s) { SetText(s); }

// Keeps only the pointer and the length, so the CString must stay alive and unchanged until the
// formatting is done.
void FormatArg::SetText(const CString& s) {
  kind = Kind::WideText;
  text = s.GetString();
  length = static_cast<std::size_t>(s.GetLength());
}

namespace {

// A width or numeric precision beyond these is certainly a broken format; the
// bound keeps such a format from asking for gigabytes.
constexpr int kMaxWidth = 65536;
// Applied in CFormatFor to numbers only; a text precision merely shortens the text, so it needs no
// such bound.
constexpr int kMaxNumericPrecision = 65536;
// ReadNumber stops adding digits once its value reaches this. The largest result is 99999999 * 10
// + 9 = 999999999, which still fits an int.
constexpr int kDigitCap = 100000000;

// Length modifiers as written in the format. A bare "I" is read as z, and I32 gets the plain int
// treatment.
enum class Len { None, hh, h, l, ll, L, z, j, t, I32, I64, w };

struct Conversion {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;  // -1: none given
  Len len = Len::None;
  wchar_t conv = 0;
};

// Decides narrow or wide for the text conversions: "%s" is wide and "%hs" narrow, "%S" is narrow
// while "%lS" and "%wS" are wide. VaReader uses it to choose the pointer type to fetch.
bool IsNarrowText(const Conversion& s) {
  if (s.conv == L's' || s.conv == L'c') return s.len == Len::h;
  return s.len != Len::l && s.len != Len::w;  // 'S', 'C'
}

// Keeps the low size bytes: an int -1, held as 64 one bits with size 4, becomes 0xFFFFFFFF. Size 8
// returns early because shifting a 64-bit value by 64 is undefined.
std::uint64_t ZeroExtend(std::uint64_t bits, unsigned size) {
  if (size >= 8 || size == 0) return bits;
  return bits & ((std::uint64_t{1} << (8 * size)) - 1);
}

// Moves the value's sign bit to the top and shifts back arithmetically: 0xFF with size 1 is
// shifted by 56 each way and gives -1.
std::int64_t SignExtend(std::uint64_t bits, unsigned size) {
  if (size >= 8 || size == 0) return static_cast<std::int64_t>(bits);
  const unsigned shift = 64 - 8 * size;
  return static_cast<std::int64_t>(bits << shift) >> shift;
}

// Where the arguments come from: a typed array or a C argument list.
class ArgReader {
 public:
  virtual ~ArgReader() = default;
  // Draws one argument for a '*' width or precision.
  virtual int Star() = 0;
  // Draws the argument of the conversion itself. A typed source ignores s; a C argument list needs
  // it to know which type to fetch.
  virtual FormatArg Next(const Conversion& s) = 0;
};

class TypedReader final : public ArgReader {
 public:
  TypedReader(const FormatArg* args, std::size_t count) : args_(args), count_(count) {}
  // An argument that is not an integer, or a missing one, counts as 0; one that is present is
  // still used up. Clamping comes before the cast so that a 64-bit value cannot wrap in the int.
  int Star() override {
    FormatArg a = Next(Conversion{});
    if (a.kind != FormatArg::Kind::Int) return 0;
    std::int64_t v = a.isSigned ? SignExtend(a.bits, a.size) : static_cast<std::int64_t>(ZeroExtend(a.bits, a.size));
    if (v > kMaxWidth) return kMaxWidth;
    if (v < -kMaxWidth) return -kMaxWidth;
    return static_cast<int>(v);
  }
  // Past the end this gives an argument of Kind::None, which the formatters answer with no output.
  FormatArg Next(const Conversion&) override { return next_ < count_ ? args_[next_++] : FormatArg(); }

 private:
  const FormatArg* args_;
  std::size_t count_;
  std::size_t next_ = 0;
};

class VaReader final : public ArgReader {
 public:
  // Works on its own copy, so the caller's list is not advanced and remains the caller's to end.
  // The destructor ends the copy, and the deleted copy operations keep that to exactly once.
  explicit VaReader(std::va_list src) { va_copy(ap_, src); }
  ~VaReader() override { va_end(ap_); }
  VaReader(const VaReader&) = delete;
  VaReader& operator=(const VaReader&) = delete;

  int Star() override { return va_arg(ap_, int); }

  FormatArg Next(const Conversion& s) override {
    switch (s.conv) {
      case L'd':
      case L'i':
        return Signed(s.len);
      case L'u':
      case L'o':
      case L'x':
      case L'X':
        return Unsigned(s.len);
      case L'c':
      case L'C':
        // Characters passed through "..." arrive promoted to int, so they must be fetched as int.
        return FormatArg(va_arg(ap_, int));
      case L'e':
      case L'E':
      case L'f':
      case L'F':
      case L'g':
      case L'G':
      case L'a':
      case L'A':
        if (s.len == Len::L) return FormatArg(va_arg(ap_, long double));
        return FormatArg(va_arg(ap_, double));
      case L's':
      case L'S':
        if (IsNarrowText(s)) return FormatArg(va_arg(ap_, const char*));
        return FormatArg(va_arg(ap_, const wchar_t*));
      default:  // 'p', 'n'
        return FormatArg(va_arg(ap_, void*));
    }
  }

 private:
  FormatArg Signed(Len len) {
    switch (len) {
      case Len::l:
        return FormatArg(va_arg(ap_, long));
      case Len::ll:
      case Len::I64:
      case Len::L:
        return FormatArg(va_arg(ap_, long long));
      case Len::z:
        return FormatArg(va_arg(ap_, std::ptrdiff_t));
      case Len::j:
        return FormatArg(va_arg(ap_, std::intmax_t));
      case Len::t:
        return FormatArg(va_arg(ap_, std::ptrdiff_t));
      default:
        // Also serves h and hh, whose arguments were promoted to int by the call; FormatInteger
        // cuts them down afterwards.
        return FormatArg(va_arg(ap_, int));
    }
  }
  FormatArg Unsigned(Len len) {
    switch (len) {
      case Len::l:
        return FormatArg(va_arg(ap_, unsigned long));
      case Len::ll:
      case Len::I64:
      case Len::L:
        return FormatArg(va_arg(ap_, unsigned long long));
      case Len::z:
        return FormatArg(va_arg(ap_, std::size_t));
      case Len::j:
        return FormatArg(va_arg(ap_, std::uintmax_t));
      case Len::t:
        return FormatArg(va_arg(ap_, std::size_t));
      default:
        return FormatArg(va_arg(ap_, unsigned int));
    }
  }

  std::va_list ap_;
};

void AppendAscii(std::wstring& out, const char* s, std::size_t n) {
  // Going through unsigned char keeps a byte above 0x7F from becoming a negative wide character.
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(s[i])));
}

// Runs the C library on one conversion whose format this file built itself.
template <class... A>
void AppendC(std::wstring& out, const std::string& cformat, A... args) {
  char small[128];
  // snprintf returns the full length without the NUL even when the buffer is too small. A result
  // of 127 characters fits; one of 200 is formatted again into a buffer of 201.
  int n = std::snprintf(small, sizeof small, cformat.c_str(), args...);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    AppendAscii(out, small, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  n = std::snprintf(big.data(), big.size(), cformat.c_str(), args...);
  if (n > 0) AppendAscii(out, big.data(), static_cast<std::size_t>(n));
}

// Rebuilds the conversion from its parsed parts, so no text of the caller's format reaches the C
// library. Left, width 8, precision 3 with "ll" and 'd' gives "%-8.3lld".
std::string CFormatFor(const Conversion& s, const char* length, char conv, bool withPrecision) {
  std::string f = "%";
  if (s.left) f += '-';
  if (s.plus) f += '+';
  if (s.space) f += ' ';
  if (s.alt) f += '#';
  if (s.zero) f += '0';
  if (s.width > 0) f += std::to_string(s.width);
  if (withPrecision && s.precision >= 0) f += '.' + std::to_string(std::min(s.precision, kMaxNumericPrecision));
  f += length;
  f += conv;
  return f;
}

void AppendPadded(std::wstring& out, std::wstring_view body, const Conversion& s, bool zeroPad) {
  std::size_t width = s.width > 0 ? static_cast<std::size_t>(s.width) : 0;
  // A width is a minimum: a body of 2 in width 5 gets 3 fill characters, a longer body gets none
  // and is not cut.
  std::size_t pad = body.size() < width ? width - body.size() : 0;
  if (s.left) {
    out.append(body);
    out.append(pad, L' ');
  } else {
    // Zeros are used only on the left; left-aligned text is filled with spaces whatever the flags
    // say.
    out.append(pad, zeroPad && s.zero ? L'0' : L' ');
    out.append(body);
  }
}

void FormatInteger(std::wstring& out, const Conversion& s, const FormatArg& a) {
  std::uint64_t bits = 0;
  unsigned size = 8;
  switch (a.kind) {
    case FormatArg::Kind::Int:
      bits = a.bits;
      size = a.size;
      break;
    case FormatArg::Kind::Float:
      // Converting a real outside the 64-bit range is undefined, so values near or beyond 2^63
      // (about 9.223e18) and NaN print nothing. Others lose their fraction: 1.9 becomes 1.
      if (std::isnan(a.real) || a.real >= 9.2e18L || a.real <= -9.2e18L) return;
      bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(a.real));
      break;
    case FormatArg::Kind::Pointer:
      bits = a.bits;
      break;
    default:
      return;
  }
  // min can only narrow the argument. An int 70000 under "%hd" drops to 2 bytes and prints 4464.
  if (s.len == Len::h) size = std::min(size, 2u);
  if (s.len == Len::hh) size = std::min(size, 1u);
  const char conv = static_cast<char>(s.conv == L'i' ? L'd' : s.conv);
  // Always "ll", whatever the format said, because the value is passed as a 64-bit integer below.
  // The length given here must match those casts.
  const std::string cformat = CFormatFor(s, "ll", conv, true);
  if (conv == 'd') {
    AppendC(out, cformat, static_cast<long long>(SignExtend(bits, size)));
  } else {
    AppendC(out, cformat, static_cast<unsigned long long>(ZeroExtend(bits, size)));
  }
}

void FormatReal(std::wstring& out, const Conversion& s, const FormatArg& a) {
  long double v = 0;
  bool asLong = s.len == Len::L;
  switch (a.kind) {
    case FormatArg::Kind::Float:
      v = a.real;
      // A long double argument keeps its precision even when the format lacks the L.
      asLong = asLong || a.longDouble;
      break;
    case FormatArg::Kind::Int:
      // An integer under a real conversion is converted instead of refused: 3 with "%f" prints
      // 3.000000.
      v = a.isSigned ? static_cast<long double>(SignExtend(a.bits, a.size))
                     : static_cast<long double>(ZeroExtend(a.bits, a.size));
      break;
    default:
      return;
  }
  const char conv = static_cast<char>(s.conv);
  if (asLong) {
    AppendC(out, CFormatFor(s, "L", conv, true), v);
  } else {
    AppendC(out, CFormatFor(s, "", conv, true), static_cast<double>(v));
  }
}

std::wstring NarrowToWide(const char* p, std::size_t n) { return kv::os::BytesToWide(std::string_view(p, n)); }

// A precision counts bytes of a narrow string, as in C; a cut that falls into
// a UTF-8 sequence drops the incomplete sequence instead of escaping it.
std::size_t TrimIncompleteUtf8(const char* p, std::size_t n) {
  // Counts the continuation bytes (10xxxxxx) passed while looking back for the byte that starts
  // the last sequence.
  std::size_t back = 0;
  while (back < n && back < 4) {
    auto c = static_cast<unsigned char>(p[n - 1 - back]);
    if ((c & 0xC0) != 0x80) {
      // The lead byte tells the sequence's length. With E2 82 left of E2 82 AC, back is 1 and need
      // is 3, more than the 2 bytes present, so both go. A complete sequence leaves n as it was.
      std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return need > back + 1 && c >= 0xC0 ? n - 1 - back : n;
    }
    ++back;
  }
  return n;
}

void FormatChar(std::wstring& out, const Conversion& s, const FormatArg& a) {
  if (a.kind != FormatArg::Kind::Int) return;
  std::wstring body;
  if (IsNarrowText(s)) {
    char b = static_cast<char>(a.bits & 0xFF);
    body = NarrowToWide(&b, 1);
  } else {
    // A one-byte character is taken as unsigned, so 0xE9 becomes U+00E9 and not a negative value.
    std::int64_t v = a.size == 1 ? static_cast<std::int64_t>(ZeroExtend(a.bits, 1)) : SignExtend(a.bits, a.size);
    body.push_back(static_cast<wchar_t>(v));
  }
  AppendPadded(out, body, s, true);
}

void FormatText(std::wstring& out, const Conversion& s, const FormatArg& a) {
  std::wstring narrowBuf;
  std::wstring_view body;
  const bool limited = s.precision >= 0;
  // Meaningless without a precision, since -1 turns into a huge number; each use must test limited
  // first.
  const auto prec = static_cast<std::size_t>(s.precision);
  if (a.kind == FormatArg::Kind::WideText && a.text) {
    auto p = static_cast<const wchar_t*>(a.text);
    // With a precision and no known length, at most prec characters are examined, so the text need
    // not be terminated within them.
    std::size_t n = a.length != FormatArg::npos ? a.length : limited ? ::wcsnlen(p, prec) : std::wcslen(p);
    body = std::wstring_view(p, n);
  } else if (a.kind == FormatArg::Kind::NarrowText && a.text) {
    auto p = static_cast<const char*>(a.text);
    std::size_t n = a.length != FormatArg::npos ? a.length : limited ? ::strnlen(p, prec) : std::strlen(p);
    if (limited && n > prec) n = prec;
    if (limited && n == prec) n = TrimIncompleteUtf8(p, n);
    narrowBuf = NarrowToWide(p, n);
    body = narrowBuf;
  } else if ((a.kind == FormatArg::Kind::WideText || a.kind == FormatArg::Kind::NarrowText ||
              a.kind == FormatArg::Kind::Pointer) &&
             a.text == nullptr && a.bits == 0) {
    // A null text or pointer prints this instead of being read; the precision still applies, so
    // "%.3s" gives "(nu". A pointer that is not null and not text prints nothing.
    body = L"(null)";
  } else {
    return;
  }
  // This is the cut for wide text of known length: a CString "abcdef" under "%.3s" arrives with n
  // = 6 and leaves as "abc".
  if (limited && body.size() > prec) body = body.substr(0, prec);
  AppendPadded(out, body, s, true);
}

void FormatPointer(std::wstring& out, const Conversion& s, const FormatArg& a) {
  std::uint64_t v;
  if (a.kind == FormatArg::Kind::Pointer) {
    v = a.bits;
  } else if (a.kind == FormatArg::Kind::Int) {
    v = ZeroExtend(a.bits, a.size);
  } else if (a.kind == FormatArg::Kind::WideText || a.kind == FormatArg::Kind::NarrowText) {
    v = reinterpret_cast<std::uintptr_t>(a.text);
  } else {
    return;
  }
  char digits[32];
  // Two digits per address byte: with 8-byte pointers 0x1A2B prints as 0000000000001A2B. The
  // buffer holds 16 digits and the NUL with room to spare.
  int n = std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                        static_cast<unsigned long long>(v));
  std::wstring body;
  AppendAscii(body, digits, n > 0 ? static_cast<std::size_t>(n) : 0);
  // The '0' flag is ignored here, so a wider field is filled with spaces.
  AppendPadded(out, body, s, false);
}

// Moves p past all digits, even those the cap ignores, so that none is taken for the conversion
// character. With no digits it returns 0, which makes "%.f" a precision of 0.
int ReadNumber(const wchar_t*& p) {
  int v = 0;
  while (*p >= L'0' && *p <= L'9') {
    if (v < kDigitCap) v = v * 10 + (*p - L'0');
    ++p;
  }
  return v;
}

Len ReadLength(const wchar_t*& p) {
  switch (*p) {
    case L'h':
      if (p[1] == L'h') {
        p += 2;
        return Len::hh;
      }
      ++p;
      return Len::h;
    case L'l':
      if (p[1] == L'l') {
        p += 2;
        return Len::ll;
      }
      ++p;
      return Len::l;
    case L'L':
      ++p;
      return Len::L;
    case L'z':
      ++p;
      return Len::z;
    case L'j':
      ++p;
      return Len::j;
    case L't':
      ++p;
      return Len::t;
    case L'w':
      ++p;
      return Len::w;
    case L'I':
      // The longer forms must be tried before the bare "I". Each test stops at the first mismatch,
      // so nothing past the terminating NUL is read.
      if (p[1] == L'6' && p[2] == L'4') {
        p += 3;
        return Len::I64;
      }
      if (p[1] == L'3' && p[2] == L'2') {
        p += 3;
        return Len::I32;
      }
      ++p;
      return Len::z;
    default:
      return Len::None;
  }
}

void Run(std::wstring& out, const wchar_t* format, ArgReader& args) {
  const wchar_t* p = format;
  while (*p) {
    if (*p != L'%') {
      const wchar_t* start = p;
      while (*p && *p != L'%') ++p;
      out.append(start, static_cast<std::size_t>(p - start));
      continue;
    }
    // Remembers the '%' so that a conversion that turns out unknown or unfinished can be copied as
    // it was written.
    const wchar_t* convStart = p++;
    if (*p == L'%') {
      out.push_back(L'%');
      ++p;
      continue;
    }
    Conversion s;
    // Flags may come in any order and may repeat. A leading 0 is taken here as a flag, so "%08d"
    // leaves 8 for the width.
    for (;; ++p) {
      if (*p == L'-')
        s.left = true;
      else if (*p == L'+')
        s.plus = true;
      else if (*p == L' ')
        s.space = true;
      else if (*p == L'#')
        s.alt = true;
      else if (*p == L'0')
        s.zero = true;
      else
        break;
    }
    if (*p == L'*') {
      ++p;
      int w = args.Star();
      if (w < 0) {
        s.left = true;
        // As in C, a negative star width means left-aligned: -5 gives width 5. The limit is tested
        // first because negating the smallest int would overflow.
        w = w < -kMaxWidth ? kMaxWidth : -w;
      }
      s.width = w;
    } else {
      s.width = ReadNumber(p);
    }
    if (s.width > kMaxWidth) s.width = kMaxWidth;
    if (*p == L'.') {
      ++p;
      if (*p == L'*') {
        ++p;
        int pr = args.Star();
        // A negative star precision counts as none given, as in C.
        s.precision = pr < 0 ? -1 : pr;
      } else {
        s.precision = ReadNumber(p);
      }
    }
    s.len = ReadLength(p);
    s.conv = *p;
    switch (s.conv) {
      case L'd':
      case L'i':
      case L'u':
      case L'o':
      case L'x':
      case L'X':
        FormatInteger(out, s, args.Next(s));
        break;
      case L'e':
      case L'E':
      case L'f':
      case L'F':
      case L'g':
      case L'G':
      case L'a':
      case L'A':
        FormatReal(out, s, args.Next(s));
        break;
      case L'c':
      case L'C':
        FormatChar(out, s, args.Next(s));
        break;
      case L's':
      case L'S':
        FormatText(out, s, args.Next(s));
        break;
      case L'p':
        FormatPointer(out, s, args.Next(s));
        break;
      case L'n':
        // Writing through an argument is never honoured; it only uses one up.
        args.Next(s);
        break;
      case 0:
        // The format ends inside a conversion: keep what is there as text.
        out.append(convStart, static_cast<std::size_t>(p - convStart));
        // p stands on the terminating NUL, so leaving here avoids the step below that would move
        // past it.
        return;
      default:
        // An unknown conversion is copied whole, its last character included: "%5y" stays "%5y".
        // No value is drawn for it, though a star before it has already used one.
        out.append(convStart, static_cast<std::size_t>(p + 1 - convStart));
        break;
    }
    // Steps over the conversion character, on which p still stands.
    ++p;
  }
}

}  // namespace

void AppendFormatted(std::wstring& out, const wchar_t* format, const FormatArg* args, std::size_t count) {
  if (!format) return;
  TypedReader reader(args, count);
  Run(out, format, reader);
}

void AppendFormattedV(std::wstring& out, const wchar_t* format, std::va_list args) {
  if (!format) return;
  // Here a wrong conversion would fetch the wrong type, so the caller must pass arguments that
  // match the format.
  VaReader reader(args);
  Run(out, format, reader);
}

}  // namespace kv::mfc
