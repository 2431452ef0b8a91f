// The backup list as text (one "source => target" per line), as the user
// edits it. Input: the text (UTF-8).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/PairList.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = kv::os::BytesToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<velm::MirrorPair> pairs;
  std::wstring message;
  const uint32_t bad = velm::ParsePairList(text, pairs, &message);
  KVFUZZ_CHECK(pairs.size() <= velm::kMaxPairListPairs);
  KVFUZZ_CHECK((bad == 0) == message.empty());
  for (const velm::MirrorPair& p : pairs) {
    KVFUZZ_CHECK(!p.src.empty() && !p.dst.empty());
    KVFUZZ_CHECK(p.src.find(L'\0') == std::wstring::npos && p.dst.find(L'\0') == std::wstring::npos);
  }
  if (bad != 0) return 0;

  // The text the list is shown as must give the same backups back.
  const std::wstring shown = velm::FormatPairList(pairs);
  std::vector<velm::MirrorPair> again;
  const uint32_t bad2 = velm::ParsePairList(shown, again, nullptr);
  KVFUZZ_CHECK(bad2 == 0);
  KVFUZZ_CHECK(again == pairs);
  return 0;
}
