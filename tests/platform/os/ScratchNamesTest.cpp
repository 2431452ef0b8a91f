#include <gtest/gtest.h>

#include <string>

#include "platform/os/ScratchNames.h"

namespace {

TEST(ScratchNames, RecognisesOnlyTheProgramsOwnForms) {
  struct Case {
    const wchar_t* name;
    bool scratch;
  };
  const Case cases[] = {
      {L".report.pdf.kvtmp-a1B2c3", true},
      {L".kvtmp-abcdefABCDEF", true},
      {L".KvCaseProbe-0123456789abcdef.Tmp", true},
      {L"report.pdf.kvtmp-a1B2c3", false},    // no leading dot: a user's name
      {L".report.pdf.kvtmp-a1B2c", false},    // five characters
      {L".report.pdf.kvtmp-a1B2c3d", false},  // seven characters
      {L".report.kvtmp-a1B2-3", false},       // not letters or digits
      {L".kvtmp-abcdef", false},              // no name before the tag
      {L".kvtmp-abcdefABCDE", false},         // eleven characters
      {L".KvCaseProbe-0123456789ABCDEF.Tmp", false},
      {L".KvCaseProbe-0123456789abcdef.tmp", false},
      {L"KvCaseProbe-0123456789abcdef.Tmp", false},
      {L"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kv::os::IsScratchName(c.name), c.scratch) << ::testing::PrintToString(std::wstring(c.name));
}

}  // namespace
