// The last-run file (".run": the time of the last run in milliseconds as
// decimal text). Input: the file's bytes, read as the scheduler reads them.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>

#include "engine/FsHelpers.h"
#include "engine/MirrorEngine.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::wstring path = kvfuzz::ScratchPath("pair.run");
  kvfuzz::WriteFileBytes(path, data, size);
  std::wstring text;
  KVFUZZ_CHECK(velm::ReadTextFile(path, text));
  const int64_t value = velm::ParseLastRunText(text);

  // The C library's reading of the same text is the reference: leading
  // white space, a sign, digits, saturated at the ends of the range.
  errno = 0;
  const long long expected = std::wcstoll(text.c_str(), nullptr, 10);
  KVFUZZ_CHECK(value == expected);
  return 0;
}
