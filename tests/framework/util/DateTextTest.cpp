/*
 * Checks how dates are written and read for a locale and how loosely typed dates are understood. A
 * locale name is looked up to give a CLocaleFormat, whose pattern drives FormatShortDate and fixes
 * the day and month order for reading. TextToDate reads a written date in that order,
 * ParseDateText also takes bare digits and offsets such as +3, and StoredTextToDate tries other
 * orders once the reader's own has failed. Most calls pass the format and a fixed current time, so
 * results do not depend on the machine or the day. The tests of the user's locale do read the
 * environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "framework/util/DateText.h"
#include "framework/util/LangText.h"
#include "platform/os/Encoding.h"

namespace {

struct Ymd {
  int y, m, d;
};

// Fetched by explicit name, so the locale variables of the machine running the tests play no part.
const CLocaleFormat kGerman = GetLocaleFormat(L"de_DE.UTF-8");
const CLocaleFormat kUs = GetLocaleFormat(L"en_US.UTF-8");
const CLocaleFormat kUk = GetLocaleFormat(L"en_GB.UTF-8");
// A Saturday afternoon in August, so that "the current month" has 31 days.
const COleDateTime kNow(2024, 8, 10, 15, 45, 30);

// Null and invalid dates both come out as invalid here, so a test that must tell them apart looks
// at GetStatus itself.
std::string Describe(const COleDateTime& t) {
  if (t.GetStatus() != COleDateTime::valid) return "invalid";
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(),
                t.GetMinute(), t.GetSecond());
  return text;
}

std::string Describe(const std::optional<Ymd>& want) {
  if (!want) return "invalid";
  // Expected dates are described at midnight, so the comparison also proves that a typed time such
  // as 14:30 was dropped from the result.
  return Describe(COleDateTime(want->y, want->m, want->d, 0, 0, 0));
}

struct DateCase {
  const wchar_t* text;
  std::optional<Ymd> want;
};

void ExpectDates(const CLocaleFormat& locale, std::initializer_list<DateCase> cases, bool viaParseDateText) {
  for (const auto& c : cases) {
    // The fixed current time supplies whatever the text leaves out: the year for 17.05, and month
    // and year for a lone 31.
    const COleDateTime got = viaParseDateText ? ParseDateText(c.text, locale, kNow) : TextToDate(c.text, locale, kNow);
    EXPECT_EQ(Describe(got), Describe(c.want)) << locale.strName << " \"" << CString(c.text) << "\"";
  }
}

}  // namespace

TEST(UserLocale, NamesMapOntoOurOwnTable) {
  // The encoding or modifier after the dot or at sign is ignored, and so is letter case. A region
  // without its own entry uses one of the same language, so de_AT becomes de_DE and en_IE becomes
  // en_GB, while de_CH has its own entry because its decimal sign differs. Unknown languages end
  // at C.
  struct Case {
    const wchar_t* name;
    const wchar_t* entry;
    const wchar_t* pattern;
    wchar_t decimal;
  } cases[] = {
      {L"de_DE.UTF-8", L"de_DE", L"%d.%m.%Y", L','},
      {L"de_AT.utf8", L"de_DE", L"%d.%m.%Y", L','},
      {L"de", L"de_DE", L"%d.%m.%Y", L','},
      {L"de_CH.UTF-8", L"de_CH", L"%d.%m.%Y", L'.'},
      {L"en_US.UTF-8", L"en_US", L"%m/%d/%Y", L'.'},
      {L"en", L"en_US", L"%m/%d/%Y", L'.'},
      {L"en_us", L"en_US", L"%m/%d/%Y", L'.'},
      {L"en_GB.UTF-8", L"en_GB", L"%d/%m/%Y", L'.'},
      {L"en_GB@euro", L"en_GB", L"%d/%m/%Y", L'.'},
      {L"en_IE", L"en_GB", L"%d/%m/%Y", L'.'},
      {L"C", L"C", L"%Y-%m-%d", L'.'},
      {L"C.UTF-8", L"C", L"%Y-%m-%d", L'.'},
      {L"POSIX", L"C", L"%Y-%m-%d", L'.'},
      {L"fr_FR.UTF-8", L"C", L"%Y-%m-%d", L'.'},
      {L"", L"C", L"%Y-%m-%d", L'.'},
  };
  for (const auto& c : cases) {
    const CLocaleFormat format = GetLocaleFormat(c.name);
    EXPECT_EQ(format.strName, CString(c.entry)) << CString(c.name);
    EXPECT_EQ(format.strDatePattern, CString(c.pattern)) << CString(c.name);
    EXPECT_EQ(format.chDecimal, c.decimal) << CString(c.name);
  }
}

TEST(UserLocale, EnvironmentPrecedenceIsLcAllThenCategoryThenLang) {
  const char* vars[] = {"LC_ALL", "LC_TIME", "LANG"};
  // An empty optional means the variable was not set, which is different from set to an empty
  // text. The values are copied because later setenv calls may invalidate what getenv returned.
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i) {
    if (const char* v = std::getenv(vars[i])) saved[i] = v;
  }
  // Start from nothing, then add the variables from the weakest to the strongest, so each step
  // shows one overriding another.
  unsetenv("LC_ALL");
  unsetenv("LC_TIME");
  unsetenv("LANG");
  EXPECT_EQ(GetUserLocaleName("LC_TIME"), CString(L"C"));
  setenv("LANG", "en_GB.UTF-8", 1);
  EXPECT_EQ(GetUserLocaleName("LC_TIME"), CString(L"en_GB.UTF-8"));
  setenv("LC_TIME", "de_DE.UTF-8", 1);
  EXPECT_EQ(GetUserLocaleName("LC_TIME"), CString(L"de_DE.UTF-8"));
  EXPECT_EQ(GetUserLocaleName("LC_NUMERIC"), CString(L"en_GB.UTF-8"));
  setenv("LC_ALL", "", 1);  // set but empty: skipped
  EXPECT_EQ(GetUserLocaleName("LC_TIME"), CString(L"de_DE.UTF-8"));
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(GetUserLocaleName("LC_TIME"), CString(L"en_US.UTF-8"));
  // The environment belongs to the whole process, and other tests read the user's locale from it.
  // Variables that were unset are unset again and not left empty.
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) {
      setenv(vars[i], saved[i]->c_str(), 1);
    } else {
      unsetenv(vars[i]);
    }
  }
}

TEST(DateText, ShortDateFormsPerLocale) {
  // The time of day must not appear in the short form, and day 5 in month 3 shows both the padding
  // and the order.
  const COleDateTime march5(2024, 3, 5, 14, 30, 0);
  const COleDateTime dec17(1999, 12, 17, 0, 0, 0);
  struct Case {
    const CLocaleFormat* locale;
    const wchar_t* march5;
    const wchar_t* dec17;
  } cases[] = {
      {&kGerman, L"05.03.2024", L"17.12.1999"},
      {&kUs, L"03/05/2024", L"12/17/1999"},
      {&kUk, L"05/03/2024", L"17/12/1999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatShortDate(march5, *c.locale), CString(c.march5));
    EXPECT_EQ(FormatShortDate(dec17, *c.locale), CString(c.dec17));
  }
  CLocaleFormat unpadded;
  // In strftime %e pads a single digit with a blank; here the day is written bare, giving
  // 5.03.2024 while the month keeps its zero.
  unpadded.strDatePattern = L"%e.%m.%Y";
  EXPECT_EQ(FormatShortDate(march5, unpadded), CString(L"5.03.2024"));
  // Both states without a date are written as an empty text, and neither reaches the pattern.
  COleDateTime invalid;
  invalid.SetStatus(COleDateTime::invalid);
  EXPECT_TRUE(FormatShortDate(invalid, kGerman).IsEmpty());
  invalid.SetStatus(COleDateTime::null);
  EXPECT_TRUE(FormatShortDate(invalid, kGerman).IsEmpty());
}

TEST(DateText, GermanTextsReadDayMonthYear) {
  // Two-digit years are spread over two centuries: 24 and 29 become 2024 and 2029, 85 becomes
  // 1985. A three-digit year is refused, and so is a text that changes its separator halfway, such
  // as 17.05/2024, although either separator alone is accepted.
  ExpectDates(kGerman,
              {
                  {L"17.05.2024", Ymd{2024, 5, 17}},
                  {L"5.3.2024", Ymd{2024, 3, 5}},
                  {L"  05.03.2024  ", Ymd{2024, 3, 5}},
                  {L"05.03.24", Ymd{2024, 3, 5}},
                  {L"1.1.85", Ymd{1985, 1, 1}},
                  {L"1.1.29", Ymd{2029, 1, 1}},
                  {L"17.05.", Ymd{2024, 5, 17}},  // the current year
                  {L"17.05", Ymd{2024, 5, 17}},
                  {L"17. 5. 2024", Ymd{2024, 5, 17}},
                  {L"05/03/2024", Ymd{2024, 3, 5}},  // another separator, the same order
                  {L"17.05.2024 14:30", Ymd{2024, 5, 17}},
                  {L"17.05.2024 14:30:59", Ymd{2024, 5, 17}},
                  {L"29.02.2024", Ymd{2024, 2, 29}},
                  {L"2024-05-31", Ymd{2024, 5, 31}},  // year-month-day in every locale
                  {L"31.04.2024", std::nullopt},      // never carried into May
                  {L"29.02.2023", std::nullopt},
                  {L"13.13.2024", std::nullopt},
                  {L"00.05.2024", std::nullopt},
                  {L"17.05.124", std::nullopt},
                  {L"17.05/2024", std::nullopt},
                  {L"17.05.2024 25:00", std::nullopt},
                  {L"17.05.2024 abc", std::nullopt},
                  {L"17", std::nullopt},
                  {L"17.5.2024.1", std::nullopt},
                  {L"", std::nullopt},
                  {L"abc", std::nullopt},
              },
              false);
}

TEST(DateText, EnglishTextsKeepTheirLocalesOrderAndNeverSwap) {
  // Each locale reads one fixed order: a text that does not fit it is
  // invalid, not read the other way round.
  ExpectDates(kUs,
              {
                  {L"05/03/2024", Ymd{2024, 5, 3}},
                  {L"5/17/2024", Ymd{2024, 5, 17}},
                  {L"03.05.2024", Ymd{2024, 3, 5}},
                  {L"12/31/99", Ymd{1999, 12, 31}},
                  {L"5/17", Ymd{2024, 5, 17}},
                  {L"17/05/2024", std::nullopt},
                  {L"2/30/2024", std::nullopt},
              },
              false);
  // The same digits as in the American list give another day: 05/03/2024 was 3 May there and is 5
  // March here.
  ExpectDates(kUk,
              {
                  {L"05/03/2024", Ymd{2024, 3, 5}},
                  {L"17/05/2024", Ymd{2024, 5, 17}},
                  {L"31/12/99", Ymd{1999, 12, 31}},
                  {L"05/17/2024", std::nullopt},
                  {L"31/06/2024", std::nullopt},
              },
              false);
}

TEST(DateText, YearMonthDayForm) {
  // The three locales differ in day and month order, so equal results show that this form ignores
  // the locale. Four digits alone do not make a year acceptable: 1000 is refused just like 999.
  for (const CLocaleFormat* locale : {&kGerman, &kUs, &kUk}) {
    ExpectDates(*locale,
                {
                    {L"2024-05-31", Ymd{2024, 5, 31}},
                    {L"2024-5-7", Ymd{2024, 5, 7}},
                    {L"2024-05-17T10:00", Ymd{2024, 5, 17}},  // reading stops at the first non-digit
                    {L"2024-04-31", std::nullopt},
                    {L"2024-13-01", std::nullopt},
                    {L"999-01-01", std::nullopt},
                    {L"1000-01-01", std::nullopt},
                    {L"2024-05", std::nullopt},
                    {L"2024-05-17-1", std::nullopt},
                },
                false);
  }
}

TEST(DateText, WhatIsShownIsReadBackAsTheSameDay) {
  // The first two dates are each other's mirror image, 5 March and 3 May. Writing and reading in
  // different orders would turn one into the other without any error, so only comparing the day
  // reveals it.
  const Ymd days[] = {{2024, 3, 5}, {2024, 5, 3}, {2024, 12, 1}, {1999, 1, 12}, {2030, 11, 11}, {1931, 7, 4}};
  const CLocaleFormat kPosix = GetLocaleFormat(L"C");
  for (const CLocaleFormat* locale : {&kGerman, &kUs, &kUk, &kPosix}) {
    const CLocaleFormat& format = *locale;
    for (const auto& d : days) {
      const COleDateTime date(d.y, d.m, d.d, 0, 0, 0);
      const CString shown = FormatShortDate(date, format);
      EXPECT_EQ(Describe(TextToDate(shown, format, kNow)), Describe(date)) << format.strName << " " << shown;
    }
  }
}

// Dates a program wrote under one locale, read under another: an
// unambiguous one keeps its day everywhere, an ambiguous one is read the
// reader's way first.
TEST(DateText, StoredDatesKeepTheirDayUnderAnotherLocale) {
  const CLocaleFormat kPosix = GetLocaleFormat(L"C");
  // The reader's own order decides whenever it gives a real date, so 05/06/2024 is 6 May for the
  // American reader and 5 June for the British one. Other orders are tried only after that fails:
  // 12/31/2023 has no month 31 in German order and is then read month first. 31.04.2024 fails in
  // both orders and stays invalid.
  struct Case {
    const wchar_t* text;
    const CLocaleFormat* reader;
    std::optional<Ymd> want;
  } cases[] = {
      {L"17.05.2024", &kPosix, Ymd{2024, 5, 17}},
      {L"17.05.2024", &kUs, Ymd{2024, 5, 17}},
      {L"12/31/2023", &kGerman, Ymd{2023, 12, 31}},
      {L"12/31/2023", &kUk, Ymd{2023, 12, 31}},
      {L"31/12/2023", &kUs, Ymd{2023, 12, 31}},
      {L"2000-02-29", &kGerman, Ymd{2000, 2, 29}},
      {L"2000-02-29", &kUs, Ymd{2000, 2, 29}},
      {L"05/06/2024", &kUs, Ymd{2024, 5, 6}},
      {L"05/06/2024", &kUk, Ymd{2024, 6, 5}},
      {L"05.06.2024", &kPosix, Ymd{2024, 6, 5}},  // German is asked first of the others
      {L"31.04.2024", &kUs, std::nullopt},
      {L"gestern", &kGerman, std::nullopt},
      {L"", &kPosix, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(StoredTextToDate(c.text, *c.reader, kNow)), Describe(c.want))
        << c.reader->strName << " \"" << CString(c.text) << "\"";
  }
  // Every form a locale writes reads back as the same day under each other one.
  const Ymd days[] = {{2024, 3, 25}, {1999, 12, 13}, {2030, 1, 31}};
  // All days used here are above 12 and so cannot pass for a month. Dates such as 5 June would
  // break this loop, because the reader's own order would win.
  for (const CLocaleFormat* writer : {&kGerman, &kUs, &kUk, &kPosix}) {
    for (const CLocaleFormat* reader : {&kGerman, &kUs, &kUk, &kPosix}) {
      for (const auto& d : days) {
        const COleDateTime date(d.y, d.m, d.d, 0, 0, 0);
        const CString shown = FormatShortDate(date, *writer);
        EXPECT_EQ(Describe(StoredTextToDate(shown, *reader, kNow)), Describe(date))
            << writer->strName << " -> " << reader->strName << " " << shown;
      }
    }
  }
}

TEST(DateText, DigitOnlyFormsFollowTheLocalesDayMonthOrder) {
  // The length selects the form: two digits are a day in the current month, four add the month,
  // six a two-digit year and eight a full one. Other lengths such as 3 or 7 are refused. 1713 is
  // cut into day 17 and month 13 and fails.
  ExpectDates(kGerman,
              {
                  {L"1705", Ymd{2024, 5, 17}},
                  {L"170524", Ymd{2024, 5, 17}},
                  {L"17052024", Ymd{2024, 5, 17}},
                  {L"31", Ymd{2024, 8, 31}},
                  {L"0101", Ymd{2024, 1, 1}},
                  {L"3104", std::nullopt},
                  {L"1713", std::nullopt},
                  {L"123", std::nullopt},
                  {L"1234567", std::nullopt},
                  {L"00", std::nullopt},
              },
              true);
  // With the month first, 1705 would mean month 17. It is refused and not turned round, although
  // the same digits are a good date in German.
  ExpectDates(kUs,
              {
                  {L"0517", Ymd{2024, 5, 17}},
                  {L"051724", Ymd{2024, 5, 17}},
                  {L"05172024", Ymd{2024, 5, 17}},
                  {L"1705", std::nullopt},
              },
              true);
  ExpectDates(kUk, {{L"1705", Ymd{2024, 5, 17}}, {L"170524", Ymd{2024, 5, 17}}, {L"0517", std::nullopt}}, true);

  // A month without a 31st.
  const COleDateTime september(2024, 9, 10, 8, 0, 0);
  // The lone day is checked against the month of the time passed in: September ends at 30, while
  // the same 31 was accepted for August above.
  EXPECT_EQ(ParseDateText(L"31", kGerman, september).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(Describe(ParseDateText(L"30", kGerman, september)), "2024-09-30 00:00:00");

  // A locale that writes days without leading zeros takes no 4, 6 or 8 digits.
  CLocaleFormat unpadded;
  unpadded.strDatePattern = L"%e.%m.%Y";
  // Only the digit runs that need fixed widths are affected. A lone day and a date with separators
  // are still read.
  ExpectDates(unpadded,
              {
                  {L"1705", std::nullopt},
                  {L"170524", std::nullopt},
                  {L"17052024", std::nullopt},
                  {L"17.5.2024", Ymd{2024, 5, 17}},
                  {L"31", Ymd{2024, 8, 31}},
              },
              true);
}

TEST(DateText, RelativeFormsCountDaysFromNowAndKeepTheTime) {
  // The sign must come first apart from blanks, and without digits the offset is 0. In +3-1 only
  // the -1 counts, giving 9 August. Going back 366 days lands on the same date in 2023 because 29
  // February 2024 lies between. An offset beyond the range of dates gives an invalid result.
  struct Case {
    const wchar_t* text;
    const char* want;
  } cases[] = {
      {L"+3", "2024-08-13 15:45:30"},
      {L"-1", "2024-08-09 15:45:30"},
      {L"  +3", "2024-08-13 15:45:30"},
      {L"+ 30", "2024-09-09 15:45:30"},
      {L"+0", "2024-08-10 15:45:30"},
      {L"+x", "2024-08-10 15:45:30"},
      {L"-366", "2023-08-10 15:45:30"},
      {L"+3-1", "2024-08-09 15:45:30"},
      {L"+99999999", "invalid"},
      {L"3+", "invalid"},
      {L"x+3", "invalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(ParseDateText(c.text, kGerman, kNow)), c.want) << CString(c.text);
  }
  // A text that TextToDate reads is not a relative form.
  EXPECT_EQ(Describe(ParseDateText(L"17.05.2024", kGerman, kNow)), "2024-05-17 00:00:00");
}

TEST(DateText, StripTimeKeepsTheDayAndNeverMakesUpADate) {
  COleDateTime date(2024, 3, 5, 14, 30, 0);
  StripTime(date);
  EXPECT_EQ(Describe(date), "2024-03-05 00:00:00");
  // OLE dates count from 30 December 1899, and before that the fraction still runs forward in the
  // day: 29 December 18:00 is -1.75. Rounding down would give -2, the 28th, so the fraction has to
  // be cut towards zero.
  COleDateTime early(1899, 12, 29, 18, 0, 0);
  StripTime(early);
  EXPECT_EQ(Describe(early), "1899-12-29 00:00:00");

  COleDateTime invalid(2024, 3, 5, 0, 0, 0);
  // The day stays in the object behind the invalid status, and StripTime must not make it a valid
  // date again. A null date ends up invalid too, not null.
  invalid.SetStatus(COleDateTime::invalid);
  StripTime(invalid);
  EXPECT_EQ(invalid.GetStatus(), COleDateTime::invalid);
  COleDateTime null;
  null.SetStatus(COleDateTime::null);
  StripTime(null);
  EXPECT_EQ(null.GetStatus(), COleDateTime::invalid);
}

TEST(DateText, UserLocaleFormsUseThePatternReadOnce) {
  // The expected format is built from the environment as it is now. It matches the stored pattern
  // only if the variables have not changed since that was read, which is why the environment test
  // puts them back.
  const CLocaleFormat user = GetLocaleFormat(GetUserLocaleName("LC_TIME"));
  EXPECT_EQ(GetDateFormatPattern(), user.strDatePattern);
  const COleDateTime date(2024, 3, 5, 9, 0, 0);
  EXPECT_EQ(FormatShortDate(date), FormatShortDate(date, user));
  EXPECT_EQ(Describe(TextToDate(FormatShortDate(date))), "2024-03-05 00:00:00");
  EXPECT_EQ(Describe(ParseDateText(FormatShortDate(date))), "2024-03-05 00:00:00");
  EXPECT_EQ(TextToDate(L"").GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(ParseDateText(L"").GetStatus(), COleDateTime::invalid);

  const COleDateTime now = COleDateTime::GetCurrentTime();
  const double days = (ParseDateText(L"+3") - now).GetTotalDays();
  // The clock moves on between taking now and parsing the offset. The tolerance of 0.01 days,
  // about 14 minutes, absorbs that.
  EXPECT_NEAR(days, 3.0, 0.01);
}

TEST(DateText, WeekdayShortNamesComeFromTheActiveResources) {
  // Without an active module the built-in German texts apply. Setting this first keeps a module
  // activated elsewhere from deciding the result.
  SetActiveResourceModule(nullptr);
  const wchar_t* german[] = {L"So", L"Mo", L"Di", L"Mi", L"Do", L"Fr", L"Sa"};
  const wchar_t* english[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
  for (int i = 0; i < 7; ++i) {
    // 3 March 2024 is a Sunday, so i runs from Sunday to Saturday in the order of both arrays.
    EXPECT_EQ(GetWeekdayShortName(COleDateTime(2024, 3, 3 + i, 12, 0, 0)), CString(german[i])) << i;
  }
  CString error;
  // The English resources are read from the build directory, so the language file must have been
  // built before this test runs.
  const std::string path = std::string(KV_BINARY_DIR) + "/language/english.res";
  ASSERT_TRUE(ActivateResourceModuleFile(CString(kv::os::BytesToWide(path)), &error)) << error;
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(GetWeekdayShortName(COleDateTime(2024, 3, 3 + i, 12, 0, 0)), CString(english[i])) << i;
  }
  // The active module is shared by the whole process; going back to the built-in texts keeps later
  // tests from seeing English.
  SetActiveResourceModule(nullptr);
  COleDateTime invalid;
  invalid.SetStatus(COleDateTime::invalid);
  EXPECT_TRUE(GetWeekdayShortName(invalid).IsEmpty());
}
