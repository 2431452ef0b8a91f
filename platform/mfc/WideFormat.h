#pragma once
// printf-style formatting into wide text, with the rules of the Windows wide
// functions the program's format strings were written for: in a wide format
// "%s" is a wide string and "%c" a wide character, "%S" and "%C" (and the "h"
// forms) are narrow ones, "%p" prints the address as upper-case hexadecimal
// digits. Narrow text is taken as UTF-8.
//
// The formatter parses every conversion itself and hands only one numeric
// conversion at a time to the C library, so a format that comes from outside
// (a translated resource text) can never make the C library read arguments
// that were not passed. The typed entry point also knows what each argument
// really is: a conversion that does not fit its argument, or that has no
// argument left, produces nothing instead of reading the wrong type.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

class CString;

namespace kv::mfc {

template <class>
inline constexpr bool kAlwaysFalse = false;

// One argument of a typed format call.
class FormatArg {
 public:
  enum class Kind { None, Int, Float, WideText, NarrowText, Pointer };
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  FormatArg() = default;
  FormatArg(const CString& s);  // NOLINT: implicit by design, like every overload here
  template <class T>
  FormatArg(const T& v) {  // NOLINT
    Set(v);
  }

  Kind kind = Kind::None;
  std::uint64_t bits = 0;      // Int: the value, sign-extended to 64 bits; Pointer: the address
  unsigned char size = 0;      // Int: bytes of the type that was passed
  bool isSigned = false;       // Int
  long double real = 0;        // Float
  bool longDouble = false;     // Float: passed as long double
  const void* text = nullptr;  // WideText / NarrowText; may be null
  std::size_t length = npos;   // text length in characters; npos: up to the terminating NUL

 private:
  template <class T>
  void Set(const T& v) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_class_v<U> && std::is_base_of_v<CString, U>) {
      SetText(static_cast<const CString&>(v));
    } else if constexpr (std::is_array_v<U>) {
      using E = std::remove_cv_t<std::remove_extent_t<U>>;
      const E* p = v;
      Set(p);
    } else if constexpr (std::is_same_v<U, bool>) {
      SetInt(v ? 1 : 0, sizeof(int), true);
    } else if constexpr (std::is_enum_v<U>) {
      Set(static_cast<std::underlying_type_t<U>>(v));
    } else if constexpr (std::is_integral_v<U>) {
      SetInt(static_cast<std::uint64_t>(v), sizeof(U), std::is_signed_v<U>);
    } else if constexpr (std::is_floating_point_v<U>) {
      kind = Kind::Float;
      real = v;
      longDouble = std::is_same_v<U, long double>;
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
      kind = Kind::Pointer;
    } else if constexpr (std::is_pointer_v<U>) {
      using P = std::remove_cv_t<std::remove_pointer_t<U>>;
      if constexpr (std::is_same_v<P, wchar_t>) {
        kind = Kind::WideText;
        text = v;
      } else if constexpr (std::is_same_v<P, char>) {
        kind = Kind::NarrowText;
        text = v;
      } else if constexpr (std::is_function_v<P>) {
        kind = Kind::Pointer;
        bits = reinterpret_cast<std::uintptr_t>(v);
      } else {
        kind = Kind::Pointer;
        bits = reinterpret_cast<std::uintptr_t>(static_cast<const volatile void*>(v));
      }
    } else if constexpr (std::is_same_v<U, std::wstring> || std::is_same_v<U, std::wstring_view>) {
      kind = Kind::WideText;
      text = v.data();
      length = v.size();
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
      kind = Kind::NarrowText;
      text = v.data();
      length = v.size();
    } else {
      static_assert(kAlwaysFalse<T>, "this type cannot be passed to a format");
    }
  }
  void SetText(const CString& s);
  void SetInt(std::uint64_t value, std::size_t bytes, bool sign) {
    kind = Kind::Int;
    bits = value;
    size = static_cast<unsigned char>(bytes);
    isSigned = sign;
  }
};

// Appends the formatted text to out. A null format appends nothing.
void AppendFormatted(std::wstring& out, const wchar_t* format, const FormatArg* args, std::size_t count);

// The same for a C argument list: here the format alone says what each
// argument is, as in C; sizes follow this platform ("l" is long).
void AppendFormattedV(std::wstring& out, const wchar_t* format, std::va_list args);

}  // namespace kv::mfc
