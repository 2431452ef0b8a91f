#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/mfc/CStringArray.h"

namespace {

std::vector<std::wstring> Items(const CStringArray& a) {
  std::vector<std::wstring> v;
  for (const auto& s : a) v.push_back(s.GetStdString());
  return v;
}

}  // namespace

TEST(CStringArray, AddInsertRemoveKeepOrder) {
  CStringArray a;
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.GetUpperBound(), -1);
  EXPECT_EQ(a.Add(L"a"), 0);
  EXPECT_EQ(a.Add(L"d"), 1);
  a.InsertAt(1, L"b");
  a.InsertAt(2, L"c", 2);
  EXPECT_EQ(Items(a), (std::vector<std::wstring>{L"a", L"b", L"c", L"c", L"d"}));
  a.RemoveAt(2);
  a.RemoveAt(0, 2);
  EXPECT_EQ(Items(a), (std::vector<std::wstring>{L"c", L"d"}));
  // Inserting past the end grows the array with empty texts.
  a.InsertAt(4, L"z");
  EXPECT_EQ(Items(a), (std::vector<std::wstring>{L"c", L"d", L"", L"", L"z"}));
  // An element of the array itself can be inserted.
  a.InsertAt(0, a[4]);
  EXPECT_EQ(a.GetAt(0).GetStdString(), L"z");
  a.RemoveAll();
  EXPECT_EQ(a.GetSize(), 0);
}

TEST(CStringArray, IndexesAreChecked) {
  CStringArray a;
  a.Add(L"x");
  EXPECT_THROW(a.GetAt(1), std::out_of_range);
  EXPECT_THROW(a.GetAt(-1), std::out_of_range);
  EXPECT_THROW(a.SetAt(1, L"y"), std::out_of_range);
  EXPECT_THROW(a[1], std::out_of_range);
  EXPECT_THROW(a.RemoveAt(0, 2), std::out_of_range);
  EXPECT_THROW(a.InsertAt(-1, L"y"), std::out_of_range);
  EXPECT_THROW(a.SetSize(-1), std::invalid_argument);
  EXPECT_EQ(Items(a), (std::vector<std::wstring>{L"x"}));
}

TEST(CStringArray, GrowCopyAndAppend) {
  CStringArray a;
  a.SetAtGrow(2, L"c");
  EXPECT_EQ(Items(a), (std::vector<std::wstring>{L"", L"", L"c"}));
  a[0] = L"a";
  a.ElementAt(1) += L"b";
  a.SetSize(2);
  CStringArray b;
  b.Copy(a);
  EXPECT_EQ(b.Append(a), 2);
  EXPECT_EQ(b.Append(b), 4);
  EXPECT_EQ(Items(b), (std::vector<std::wstring>{L"a", L"b", L"a", L"b", L"a", L"b", L"a", L"b"}));
  EXPECT_EQ(Items(a), (std::vector<std::wstring>{L"a", L"b"}));
}
