#pragma once
// Helpers of the pages' model tests: the active language for one scope and
// the time zone for one scope.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "framework/util/LangText.h"

namespace kvtest {

// A text in both languages, as the program holds it.
struct LangPair {
  const wchar_t* de;
  const wchar_t* en;
  const wchar_t* In(bool german) const { return german ? de : en; }
};

// German (the built-in resources) or English (any other module) for one
// scope; the German resources are active again afterwards.
class LanguageScope {
 public:
  explicit LanguageScope(bool german) {
    if (german) {
      SetActiveResourceModule(nullptr);
    } else {
      auto english = std::make_shared<CResourceModule>();
      EXPECT_TRUE(english->LoadFromText("1\tx\n", L"english", nullptr));
      SetActiveResourceModule(english);
    }
    EXPECT_EQ(IsGermanUI() != FALSE, german);
  }
  ~LanguageScope() { SetActiveResourceModule(nullptr); }
  LanguageScope(const LanguageScope&) = delete;
  LanguageScope& operator=(const LanguageScope&) = delete;
};

inline const char* LanguageName(bool german) { return german ? "German" : "English"; }

// TZ for one scope, in force at once; the old zone comes back afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace kvtest
