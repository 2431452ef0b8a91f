#include <gtest/gtest.h>

#include <string>

#include "platform/os/Encoding.h"
#include "platform/os/FileCopy.h"
#include "platform/os/ScratchNames.h"
#include "support/TempDir.h"

namespace {

using kv::os::BytesToWide;
using kv::os::IsScratchName;
using kv::os::WideToBytes;

std::wstring NameOf(const std::wstring& path) { return path.substr(path.find_last_of(L'/') + 1); }

// Every name a copy makes is known as scratch, whatever the target's name:
// plain, UTF-8, bytes that are no UTF-8, and one so long that the tag stands
// alone.
TEST(ScratchNames, EveryNameACopyMakesIsKnownAsOurs) {
  kvtest::TempDir dir;
  const std::string names[] = {"report.pdf", "Übersicht – März.odt", std::string("bad\xff\xfe.txt"),
                               "x",          std::string(250, 'n'),  "ends-in-a-cut-sequence\xc3"};
  for (const std::string& name : names) {
    for (int k = 0; k < 20; ++k) {
      const std::wstring made = NameOf(kv::os::TempNameBeside(BytesToWide(dir.sub(name))));
      EXPECT_TRUE(IsScratchName(made)) << name << " -> " << WideToBytes(made);
      // The name as the listing reads it back from the file system.
      EXPECT_TRUE(IsScratchName(BytesToWide(WideToBytes(made)))) << name;
    }
  }
}

TEST(ScratchNames, LookAlikesAreOrdinaryFiles) {
  kvtest::TempDir dir;
  const std::wstring made = NameOf(kv::os::TempNameBeside(dir.wsub(L"report.pdf")));
  const std::wstring tag = made.substr(made.find(L".kvtmp-"));
  std::wstring badCheck = made;
  badCheck.back() = badCheck.back() == L'a' ? L'b' : L'a';
  std::wstring badRandom = made;
  badRandom[badRandom.size() - 8] = badRandom[badRandom.size() - 8] == L'a' ? L'b' : L'a';
  const std::wstring alone = NameOf(kv::os::TempNameBeside(BytesToWide(dir.sub(std::string(250, 'n')))));
  std::wstring aloneBad = alone;
  aloneBad.back() = aloneBad.back() == L'a' ? L'b' : L'a';
  struct Case {
    std::wstring name;
    const char* why;
  };
  const Case cases[] = {
      {L".report.txt.kvtmp-Ab12Cd", "the form of older versions, easily a user's"},
      {L".kvtmp-abcdefABCDEF", "the older short form"},
      {L".report.pdf.kvtmp-abcdefghij012345", "right length, no valid check"},
      {badCheck, "a check character changed"},
      {badRandom, "a random character changed"},
      {L".report.txt" + tag, "a tag made for another name"},
      {made.substr(1), "no leading dot"},
      {made + L"x", "one character more"},
      {made.substr(0, made.size() - 1), "one character less"},
      {tag, "a name's tag standing alone"},
      {L"." + alone, "the stand-alone tag behind a name"},
      {aloneBad, "stand-alone tag with a changed check"},
      {L".KvCaseProbe-0123456789ABCDEF.Tmp", "probe with upper-case hex"},
      {L".KvCaseProbe-0123456789abcdef.tmp", "probe with another ending"},
      {L"KvCaseProbe-0123456789abcdef.Tmp", "probe without the dot"},
      {L"", "empty"},
  };
  for (const Case& c : cases) EXPECT_FALSE(IsScratchName(c.name)) << c.why << ": " << WideToBytes(c.name);
  EXPECT_TRUE(IsScratchName(made));
  EXPECT_TRUE(IsScratchName(alone));
  EXPECT_TRUE(IsScratchName(L".KvCaseProbe-0123456789abcdef.Tmp"));
}

}  // namespace
