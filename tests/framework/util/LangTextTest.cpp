#include <gtest/gtest.h>

#include "framework/util/LangText.h"
#include "framework/util/StringHelpers.h"
#include "platform/os/Encoding.h"

namespace {

class LangTextTest : public ::testing::Test {
 protected:
  void SetUp() override { SetActiveResourceModule(nullptr); }
  void TearDown() override { SetActiveResourceModule(nullptr); }

  static void ActivateEnglish() {
    CString error;
    const std::string path = std::string(KV_BINARY_DIR) + "/language/english.res";
    ASSERT_TRUE(ActivateResourceModuleFile(CString(kv::os::BytesToWide(path)), &error)) << error;
  }
};

}  // namespace

TEST_F(LangTextTest, ChoosesTheHalfOfTheActiveLanguageOnEveryCall) {
  EXPECT_EQ(GetLangText(L"Sicherung:", L"Backup:").GetStdString(), L"Sicherung:");
  const CString before = GetLangText(L"Aktiv", L"Active");
  ActivateEnglish();
  EXPECT_EQ(GetLangText(L"Sicherung:", L"Backup:").GetStdString(), L"Backup:");
  EXPECT_EQ(before.GetStdString(), L"Aktiv");  // texts built earlier keep their language
  SetActiveResourceModule(nullptr);
  EXPECT_EQ(GetLangText(L"Sicherung:", L"Backup:").GetStdString(), L"Sicherung:");
  EXPECT_TRUE(GetLangText(nullptr, L"x").IsEmpty());
}

TEST_F(LangTextTest, EnglishModuleWithoutMarkerCountsAsEnglish) {
  auto module = std::make_shared<CResourceModule>();
  ASSERT_TRUE(module->LoadFromText("19058\tuntitled\n", L"t", nullptr));
  SetActiveResourceModule(module);
  EXPECT_FALSE(IsGermanUI());
  EXPECT_EQ(GetLangText(L"Ja", L"Yes").GetStdString(), L"Yes");
}

TEST_F(LangTextTest, RangeMessagesFillTheirPlaceholders) {
  EXPECT_EQ(ReplacePlaceholders(LoadResString(19020), L"1", L"10").GetStdString(),
            L"Der Wert muss zwischen 1 und 10 liegen.");
  EXPECT_EQ(ReplacePlaceholders(LoadResString(19021), L"5").GetStdString(), L"Mindestens einen Wert von 5 eingeben.");
  ActivateEnglish();
  const CString english = ReplacePlaceholders(LoadResString(19020), L"1", L"10");
  EXPECT_NE(english.Find(L"1"), -1);
  EXPECT_NE(english.Find(L"10"), -1);
  EXPECT_EQ(english.Find(L"%"), -1);
}
