/*
 * Pins down the byte format of CArchive and how it behaves on damaged data, wrong direction,
 * buffering and early closing. A lambda passed to Stored writes through an archive and yields the
 * bytes, which are compared with literal ones or fed to a LoadingArchive that reads them back.
 * Malformed streams are put together from literal bytes with Cat, NewClass and Le32, and
 * ArchiveCause turns the exception raised by a lambda into a number to compare. Tests that build
 * or load CTestNode objects share its live counter through a fixture, so a failed load that leaves
 * nodes behind fails too. Reads have to follow the order of the writes, because objects and
 * classes are referred to by their position in the stream.
 */
#include <gtest/gtest.h>
#include "support/CpuWait.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "ArchiveTestSupport.h"
#include "support/TempDir.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/Collections.h"
#include "platform/mfc/MemFile.h"

namespace {

// Compares the count of living CTestNode objects before and after each test. Nodes that are locals
// of the test body are gone by TearDown, but a node made with new or returned by a load must be
// deleted by the test itself.
struct LiveNodesStayBalanced : ::testing::Test {
  void SetUp() override { before = CTestNode::s_nLive; }
  void TearDown() override { EXPECT_EQ(CTestNode::s_nLive, before) << "nodes leaked or deleted twice"; }
  int before = 0;
};

std::wstring Repeat(wchar_t c, std::size_t n) { return std::wstring(n, c); }

// Builds string data by hand, for forms that the archive's own writer does not produce: the
// prefix, then the same 16-bit unit repeated, low byte first. A 6-byte prefix with 0xFFFE units
// gives 6 + 131068 = 131074 bytes.
Bytes StringPrefix(std::initializer_list<BYTE> prefix, std::size_t units, BYTE lo, BYTE hi) {
  Bytes b(prefix);
  for (std::size_t i = 0; i < units; ++i) {
    b.push_back(lo);
    b.push_back(hi);
  }
  return b;
}

}  // namespace

// ---- golden bytes ----------------------------------------------------------

TEST(Archive, IntegersAndFloatsAreLittleEndianInTheirWindowsSizes) {
  const Bytes bytes = Stored([](CArchive& ar) {
    // The casts pick the overload and so the stored width. A bare 0x12 would be an int and take
    // four bytes instead of one.
    ar << static_cast<BYTE>(0x12) << 'A' << static_cast<signed char>(-2);
    ar << static_cast<WORD>(0x1234) << static_cast<short>(-1);
    ar << -2 << static_cast<DWORD>(0x12345678) << static_cast<LONG>(0x7FFFFFFF);
    ar << static_cast<LONGLONG>(0x0102030405060708LL) << static_cast<ULONGLONG>(0xF0E0D0C0B0A09080ULL);
    ar << true << false << 1.0f << 1.0;
  });
  const Bytes expected = {0x12, 0x41, 0xFE,                                 // bytes
                          0x34, 0x12, 0xFF, 0xFF,                           // words
                          0xFE, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12,   // int, DWORD
                          0xFF, 0xFF, 0xFF, 0x7F,                           // LONG
                          0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,   // LONGLONG
                          0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0,   // ULONGLONG
                          0x01, 0x00,                                       // bools
                          0x00, 0x00, 0x80, 0x3F,                           // float 1
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F};  // double 1
  EXPECT_EQ(bytes, expected);
}

TEST(Archive, PrimitivesRoundTrip) {
  const Bytes bytes = Stored([](CArchive& ar) {
    // 200, 65000 and 4000000000 lie above the signed range of their width and the 64-bit values
    // are the extremes, so a wrong sign extension or a lost upper half would show up.
    ar << static_cast<BYTE>(200) << static_cast<WORD>(65000) << static_cast<short>(-30000) << -123456789
       << static_cast<DWORD>(4000000000u) << std::numeric_limits<LONGLONG>::min()
       << std::numeric_limits<ULONGLONG>::max() << true << -0.5f << 3.141592653589793 << 'z';
  });
  LoadingArchive in(bytes);
  BYTE b = 0;
  WORD w = 0;
  short s = 0;
  int i = 0;
  DWORD dw = 0;
  LONGLONG ll = 0;
  ULONGLONG ull = 0;
  bool flag = false;
  float f = 0;
  double d = 0;
  char c = 0;
  // Primitives carry no type or length in the stream, so this chain must repeat the types and
  // order of the writes exactly. One wrong width would shift everything after it.
  in.ar >> b >> w >> s >> i >> dw >> ll >> ull >> flag >> f >> d >> c;
  EXPECT_EQ(b, 200);
  EXPECT_EQ(w, 65000);
  EXPECT_EQ(s, -30000);
  EXPECT_EQ(i, -123456789);
  EXPECT_EQ(dw, 4000000000u);
  EXPECT_EQ(ll, std::numeric_limits<LONGLONG>::min());
  EXPECT_EQ(ull, std::numeric_limits<ULONGLONG>::max());
  EXPECT_TRUE(flag);
  // Exact comparison is right for the floating-point values, because their bits are stored and not
  // a rounded text.
  EXPECT_EQ(f, -0.5f);
  EXPECT_EQ(d, 3.141592653589793);
  EXPECT_EQ(c, 'z');
  // Nothing left over means that the reads took exactly as many bytes as the writes produced.
  EXPECT_EQ(in.ar.GetBytesRemaining(), 0u);
}

TEST(Archive, AnyNonZeroByteReadsAsTrue) {
  LoadingArchive in(Bytes{0x00, 0x01, 0x02, 0xFF});
  // Each element starts as the opposite of the expected result, so a read that left its target
  // untouched would fail.
  bool v[4] = {true, false, false, false};
  in.ar >> v[0] >> v[1] >> v[2] >> v[3];
  EXPECT_FALSE(v[0]);
  EXPECT_TRUE(v[1]);
  EXPECT_TRUE(v[2]);
  EXPECT_TRUE(v[3]);
}

// A count below 0xFFFF is one word. From 0xFFFF on, a word 0xFFFF announces a DWORD, and from
// 0xFFFFFFFF on, a DWORD of all ones announces a 64-bit value. So 0x12345 becomes FF FF, then 45
// 23 01 00. The value equal to an escape must itself take the longer form, or a reader would
// mistake it for the escape.
TEST(Archive, CountsUseTheWordThenDwordEscape) {
  struct Case {
    DWORD_PTR count;
    Bytes bytes;
  } cases[] = {
      {0, {0x00, 0x00}},
      {0x1234, {0x34, 0x12}},
      {0xFFFE, {0xFE, 0xFF}},
      {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
      {0x12345, {0xFF, 0xFF, 0x45, 0x23, 0x01, 0x00}},
      {0xFFFFFFFE, {0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Stored([&](CArchive& ar) { ar.WriteCount(c.count); }), c.bytes) << c.count;
    // Reading needs that many bytes behind the count (an element takes one at least).
    Bytes withRoom = c.bytes;
    if (c.count < 0x20000) withRoom.resize(withRoom.size() + c.count, 0);
    // The two largest counts are checked for writing only, since reading them back would need
    // about 4 GB of data behind the count.
    if (c.count >= 0x20000) continue;
    LoadingArchive in(withRoom);
    EXPECT_EQ(in.ar.ReadCount(), c.count);
  }
}

// After the marker FF FE FF comes the length in 16-bit units: one byte up to 254, then 0xFF and a
// word up to 0xFFFD, then 0xFF, a word 0xFFFF and a DWORD. The cases sit on both sides of each
// switch, and 0x11170 is 70000 units.
TEST(Archive, StringsHaveTheUnicodeMarkerAndTheShortestLengthPrefix) {
  struct Case {
    std::size_t length;
    Bytes prefix;
  } cases[] = {
      {0, {0xFF, 0xFE, 0xFF, 0x00}},
      {2, {0xFF, 0xFE, 0xFF, 0x02}},
      {254, {0xFF, 0xFE, 0xFF, 0xFE}},
      {255, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00}},
      {0xFFFD, {0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF}},
      {0xFFFE, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
      {0x11170, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    const CString text(Repeat(L'a', c.length));
    const Bytes bytes = Stored([&](CArchive& ar) { ar << text; });
    // This has to be an ASSERT: the prefix comparison and the loop below index into the bytes and
    // rely on the size being right.
    ASSERT_EQ(bytes.size(), c.prefix.size() + 2 * c.length) << c.length;
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(c.prefix.size())), c.prefix) << c.length;
    for (std::size_t i = 0; i < c.length; ++i) {
      // ASSERT stops at the first wrong byte; EXPECT could report up to 70000 failures for the
      // longest text.
      ASSERT_EQ(bytes[c.prefix.size() + 2 * i], 'a');
      ASSERT_EQ(bytes[c.prefix.size() + 2 * i + 1], 0);
    }
    LoadingArchive in(bytes);
    // The target starts with a text so that the zero-length case proves that reading replaces the
    // old contents.
    CString back(L"previous");
    in.ar >> back;
    EXPECT_EQ(back.GetStdString(), text.GetStdString()) << c.length;
  }
}

TEST(Archive, StringCharactersAreUtf16LittleEndian) {
  // The last character lies outside the 16-bit range and is stored as the surrogate pair D83D
  // DE00. The length counts units and not characters, so four characters give 0x05.
  EXPECT_EQ(Stored([](CArchive& ar) { ar << CString(L"A\u00E4\u20AC\U0001F600"); }),
            (Bytes{0xFF, 0xFE, 0xFF, 0x05, 0x41, 0x00, 0xE4, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}));
  // A literal is stored as a text, not as a pointer turned into bool.
  EXPECT_EQ(Stored([](CArchive& ar) { ar << L"KV"; }), (Bytes{0xFF, 0xFE, 0xFF, 0x02, 0x4B, 0x00, 0x56, 0x00}));
}

TEST(Archive, TextsRoundTripEveryCharacterKind) {
  // The last text passes its length, 3 + 1 + 6 = 10, because the constructor taking only a pointer
  // would stop at the NUL. The DC80 and DCFF units are surrogates without a partner and must come
  // back unchanged instead of being replaced.
  const std::wstring texts[] = {
      L"",
      L"KELVARO_DOC",
      L"Zeile 1\r\nZeile 2\tTab",
      L"\u00C4\u00D6\u00DC\u00DF \u20AC \u4E2D\u6587",
      L"\U0001F600 emoji \U00010348",
      std::wstring(L"raw byte \xDC80\xDCFF kept"),
      std::wstring(L"nul\0inside", 10),
  };
  const Bytes bytes = Stored([&](CArchive& ar) {
    for (const auto& t : texts) ar << CString(t);
  });
  // All texts are read from one stream, so a wrong length in one of them would also spoil those
  // that follow.
  LoadingArchive in(bytes);
  for (const auto& t : texts) {
    CString back;
    in.ar >> back;
    EXPECT_EQ(back.GetStdString(), t);
  }
}

TEST(Archive, ReadsTheEightBitStringFormAsCodePage1252) {
  // Length 4 without marker: 'A', 0xE4 (a umlaut), 0x80 (euro sign), 0x9F.
  LoadingArchive in(Bytes{0x04, 0x41, 0xE4, 0x80, 0x9F, 0xFF, 0x05, 0x01, 0x42, 0x42, 0x42, 0x42, 0x42});
  // The first byte is not 0xFF, so it is the length itself. Code page 1252 matters for 0x80 and
  // 0x9F, which become U+20AC and U+0178; taking the bytes over as Latin-1 would leave control
  // characters.
  CString a;
  in.ar >> a;
  EXPECT_EQ(a.GetStdString(), L"A\u00E4\u20AC\u0178");
  // 0xFF then a word length: the 8-bit form of a length of 261 (truncated below).
  CString b;
  // The word after 0xFF is 0x0105 = 261, but only five characters follow, so the read must end in
  // an exception and not in a short text.
  EXPECT_EQ(ArchiveCause([&] { in.ar >> b; }), CArchiveException::endOfFile);
}

TEST(Archive, AcceptsAWordLengthOf0xFFFEAfterTheMarker) {
  // Writers use the DWORD form for 0xFFFE; a word 0xFFFE after the marker is still a length.
  const Bytes bytes = StringPrefix({0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF}, 0xFFFE, 'x', 0);
  // Only a word of 0xFFFF leads on to the DWORD form, so 0xFFFE here means 65534 units that follow
  // directly.
  LoadingArchive in(bytes);
  CString s;
  in.ar >> s;
  EXPECT_EQ(s.GetLength(), 0xFFFE);
}

// ---- object tags -----------------------------------------------------------

TEST_F(LiveNodesStayBalanced, ObjectTagsNameNewClassesThenUseIndexesAndBackReferences) {
  CTestNode a(7);
  CTestNode b(8, &a);
  // The node a is a local variable, so b must not delete it as an owned child.
  b.m_bOwnsChild = false;
  const Bytes bytes = Stored([&](CArchive& ar) { ar << &a << &b << &a << static_cast<CObject*>(nullptr); });
  // Classes and objects share one numbering. The class takes index 1, a takes 2 and b takes 3. A
  // tag with the bit 0x8000 starts a new object of a known class, so b begins with 0x8001, while a
  // plain 0x0002 refers back to a.
  const Bytes expected = Cat({NewClass("CTestNode", 1),
                              {0x07, 0x00, 0x00, 0x00, 0x00, 0x00},              // a: value, null child
                              {0x01, 0x80, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00},  // b: class 1, child = object 2
                              {0x02, 0x00},                                      // a again
                              {0x00, 0x00}});                                    // null
  EXPECT_EQ(bytes, expected);

  LoadingArchive in(bytes);
  CObject* p1 = nullptr;
  CObject* p2 = nullptr;
  CObject* p3 = nullptr;
  // Starts out non-null so that the null tag has to overwrite it.
  CObject* p4 = &a;
  in.ar >> p1 >> p2 >> p3 >> p4;
  auto* n1 = DYNAMIC_DOWNCAST(CTestNode, p1);
  auto* n2 = DYNAMIC_DOWNCAST(CTestNode, p2);
  ASSERT_NE(n1, nullptr);
  ASSERT_NE(n2, nullptr);
  EXPECT_EQ(n1->m_nValue, 7);
  EXPECT_EQ(n1->m_pChild, nullptr);
  EXPECT_EQ(n2->m_nValue, 8);
  // The child must be the very object loaded before, not a second node with the same value.
  EXPECT_EQ(n2->m_pChild, n1);
  EXPECT_EQ(p3, p1);
  EXPECT_EQ(p4, nullptr);
  // Both nodes are deleted by hand below. If n2 still owned its child, deleting it would delete n1
  // a second time.
  n2->m_bOwnsChild = false;
  delete n1;
  delete n2;
}

// A word tag holds indexes up to 0x7FFE. The word 0x7FFF is an escape for a DWORD that follows,
// whose top bit marks a class. The second CTestOther therefore starts with FF 7F and 0x80008000,
// that is, class index 0x8000.
TEST_F(LiveNodesStayBalanced, IndexesFrom0x7FFFUseTheBigTag) {
  // Node class = index 1, nodes 2 .. 0x7FFF, then the other class 0x8000.
  constexpr int kNodes = 0x7FFE;
  std::vector<CTestNode*> nodes;
  for (int i = 0; i < kNodes; ++i) nodes.push_back(new CTestNode(i));
  CTestOther o1;
  CTestOther o2;
  o1.m_nValue = 11;
  o2.m_nValue = 22;
  const Bytes bytes = Stored([&](CArchive& ar) {
    for (CTestNode* n : nodes) ar << n;
    ar << &o1 << &o2;
    // Node i has index i + 2, so these two have the indexes 0x7FFE and 0x7FFF, one on each side of
    // the switch to the long tag.
    ar << nodes[kNodes - 2] << nodes[kNodes - 1];
  });
  const Bytes tail = Cat({NewClass("CTestOther", 1),
                          Le32(11),  // new class 0x8000, object 0x8001
                          {0xFF, 0x7F},
                          Le32(0x80008000),
                          Le32(22),      // big class tag
                          {0xFE, 0x7F},  // object 0x7FFE still fits a word
                          {0xFF, 0x7F},
                          Le32(0x7FFF)});  // object 0x7FFF does not
  // Guards the iterator arithmetic below, which would start before the beginning of a shorter
  // result.
  ASSERT_GT(bytes.size(), tail.size());
  EXPECT_EQ(Bytes(bytes.end() - static_cast<long>(tail.size()), bytes.end()), tail);

  LoadingArchive in(bytes);
  std::vector<CObject*> loaded;
  // The four extra reads are the two CTestOther objects and the two back references.
  for (int i = 0; i < kNodes + 4; ++i) loaded.push_back(in.ar.ReadObject(nullptr));
  for (int i = 0; i < kNodes; ++i) ASSERT_EQ(static_cast<CTestNode*>(loaded[i])->m_nValue, i);
  ASSERT_TRUE(loaded[kNodes]->IsKindOf(RUNTIME_CLASS(CTestOther)));
  ASSERT_TRUE(loaded[kNodes + 1]->IsKindOf(RUNTIME_CLASS(CTestOther)));
  EXPECT_EQ(static_cast<CTestOther*>(loaded[kNodes + 1])->m_nValue, 22);
  EXPECT_EQ(loaded[kNodes + 2], loaded[kNodes - 2]);
  EXPECT_EQ(loaded[kNodes + 3], loaded[kNodes - 1]);
  // Stops before the last two entries: they point to nodes that are already in the list and would
  // be deleted twice.
  for (int i = 0; i < kNodes + 2; ++i) delete loaded[i];
  for (CTestNode* n : nodes) delete n;
}

TEST_F(LiveNodesStayBalanced, ObjectArraysRoundTripWithDerivedClassesAndNulls) {
  CObArray arr;
  arr.Add(new CTestNode(1, new CTestNode(2)));
  arr.Add(nullptr);
  arr.Add(new CTestDerivedNode);
  const Bytes bytes = Stored([&](CArchive& ar) { ar << &arr; });
  // The array does not own its elements, so they are deleted here. The null entry does no harm,
  // and the inner node goes with its parent.
  for (CObject* p : arr) delete p;

  LoadingArchive in(bytes);
  CObArray* back = nullptr;
  in.ar >> back;
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->GetSize(), 3);
  auto* first = DYNAMIC_DOWNCAST(CTestNode, back->GetAt(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_nValue, 1);
  ASSERT_NE(first->m_pChild, nullptr);
  EXPECT_EQ(static_cast<CTestNode*>(first->m_pChild)->m_nValue, 2);
  EXPECT_EQ(back->GetAt(1), nullptr);
  // Compares the exact class. A downcast to CTestNode would also succeed if only the base class
  // had been created.
  EXPECT_EQ(back->GetAt(2)->GetRuntimeClass(), RUNTIME_CLASS(CTestDerivedNode));
  for (CObject* p : *back) delete p;
  delete back;
}

TEST(Archive, SchemaOfTheObjectBeingLoadedIsGivenOnce) {
  CTestVersioned v;
  v.m_nValue = 5;
  v.m_strText = L"neu";
  const Bytes stored = Stored([&](CArchive& ar) { ar << &v; });
  // New-class tag 0xFFFF, then schema 2 as a word, then the name length 0x0E, as "CTestVersioned"
  // has 14 characters.
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 6), (Bytes{0xFF, 0xFF, 0x02, 0x00, 0x0E, 0x00}))
      << "the versionable flag is not part of the stored schema";

  LoadingArchive in(stored);
  CObject* p = in.ar.ReadObject(RUNTIME_CLASS(CTestVersioned));
  auto* back = static_cast<CTestVersioned*>(p);
  EXPECT_EQ(back->m_nSchemaSeen, 2u);
  EXPECT_EQ(back->m_strText.GetStdString(), L"neu");
  // Once the object is loaded the archive gives -1, so code that needs the schema has to ask for
  // it while the object is being loaded.
  EXPECT_EQ(in.ar.GetObjectSchema(), static_cast<UINT>(-1));
  delete p;

  // Older data of a versionable class loads with its own schema.
  LoadingArchive old(Cat({NewClass("CTestVersioned", 1), Le32(9)}));
  // The data ends after the value. Trying to read a text as well, as schema 2 has it, would run
  // into the end, so this load works only if the class acts on the older schema.
  p = old.ar.ReadObject(nullptr);
  back = static_cast<CTestVersioned*>(p);
  EXPECT_EQ(back->m_nSchemaSeen, 1u);
  EXPECT_EQ(back->m_nValue, 9);
  EXPECT_TRUE(back->m_strText.IsEmpty());
  delete p;
}

TEST(Archive, ClassTagsCanBeWrittenAndReadAlone) {
  const Bytes bytes = Stored([](CArchive& ar) {
    ar.WriteClass(RUNTIME_CLASS(CTestOther));
    // The class already has index 1 from the call before, so this writes only the tag 0x8001.
    ar.SerializeClass(RUNTIME_CLASS(CTestOther));
  });
  EXPECT_EQ(bytes, Cat({NewClass("CTestOther", 1), {0x01, 0x80}}));
  LoadingArchive in(bytes);
  EXPECT_EQ(in.ar.ReadClass(), RUNTIME_CLASS(CTestOther));
  EXPECT_EQ(in.ar.ReadClass(RUNTIME_CLASS(CObject)), RUNTIME_CLASS(CTestOther));
  // A class that cannot be stored is refused (CNotSupportedException), and nothing is written.
  CMemFile file;
  CArchive ar(&file, CArchive::store);
  EXPECT_EQ(ArchiveCause([&] { ar.WriteClass(RUNTIME_CLASS(CTestDynOnly)); }), -2);
  CTestDynOnly dyn;
  EXPECT_EQ(ArchiveCause([&] { ar << &dyn; }), -2);
  // Close writes out whatever is buffered, so a length of 0 afterwards shows that the refused
  // calls had not put even a tag into the buffer.
  ar.Close();
  EXPECT_EQ(file.GetLength(), 0u);
}

// ---- hostile input ---------------------------------------------------------

TEST_F(LiveNodesStayBalanced, LengthsAndCountsBeyondTheEndFailBeforeAllocating) {
  // An announced length has to be compared with the bytes left before memory is requested for it.
  // 0x70000000 units would mean 3.5 GB for an input with a single byte behind the length, and
  // doubling the 64-bit length 0x7FFFFFFFFFFFFFFF would overflow a signed size.
  const Bytes cases[] = {
      {0x05, 0x41, 0x42},                                                  // 8-bit, 5 announced, 2 present
      {0xFF, 0xFE, 0xFF, 0x03, 0x41, 0x00, 0x42, 0x00},                    // 3 units, 2 present
      {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x70, 0x41},  // 0x70000000 units
      {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,         // 64-bit length that
       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},                    // would overflow * 2
      {0xFF, 0xFE},                                                        // prefix cut short
      {},
  };
  for (const Bytes& bytes : cases) {
    LoadingArchive in(bytes);
    CString s;
    // The thread's own time: a wait for a processor on a loaded machine is not counted.
    const kvtest::ReactionClock start;
    EXPECT_EQ(ArchiveCause([&] { in.ar >> s; }), CArchiveException::endOfFile) << bytes.size();
    // The limit catches a reader that ends with the right exception but first allocates or fills
    // the announced size.
    EXPECT_LT(start.ElapsedMs(), 1000);
  }

  // The DWORD after the escape is 0x01000000, over 16 million elements, while one byte is left.
  LoadingArchive count(Bytes{0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00});
  EXPECT_EQ(ArchiveCause([&] { count.ar.ReadCount(); }), CArchiveException::endOfFile);

  // An object array needs two bytes per announced element.
  const Bytes arr = Cat({NewClass("CObArray", 0), {0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}});
  // The count is 4 and five bytes follow. That satisfies the one byte per element that ReadCount
  // asks for, so it takes the array's own stricter check, 4 * 2 = 8, to refuse it.
  LoadingArchive shortArray(arr);
  EXPECT_EQ(ArchiveCause([&] { shortArray.ar.ReadObject(nullptr); }), CArchiveException::endOfFile);

  LoadingArchive truncated(Bytes{0x01, 0x02});
  int i = 0;
  EXPECT_EQ(ArchiveCause([&] { truncated.ar >> i; }), CArchiveException::endOfFile);
}

TEST_F(LiveNodesStayBalanced, TagsMustReferToWhatWasReadBefore) {
  const Bytes node = Cat({NewClass("CTestNode", 1), Le32(1), {0x00, 0x00}});  // class 1, object 2
  struct Case {
    const char* what;
    Bytes tail;
  } cases[] = {
      {"reference to an unassigned index", {0x03, 0x00}},
      {"reference to a class slot", {0x01, 0x00}},
      {"class tag of index 0", {0x00, 0x80}},
      {"class tag of an object slot", {0x02, 0x80}},
      {"class tag beyond the map", {0x09, 0x80}},
      {"big object tag beyond the map", Cat({{0xFF, 0x7F}, Le32(0x00FFFFFF)})},
      {"big class tag beyond the map", Cat({{0xFF, 0x7F}, Le32(0xFFFFFFFF)})},
      {"big class tag of an object slot", Cat({{0xFF, 0x7F}, Le32(0x80000002)})},
  };
  // Each tail follows a valid node, so the index map holds class 1 and object 2 when the bad tag
  // is read. The cases cover the slot of the wrong kind as well as indexes that have not been
  // given out.
  for (const Case& c : cases) {
    LoadingArchive in(Cat({node, c.tail}));
    CObject* first = in.ar.ReadObject(nullptr);
    EXPECT_EQ(ArchiveCause([&] { in.ar.ReadObject(nullptr); }), CArchiveException::badIndex) << c.what;
    // The first object was handed over before the failure, so it belongs to the test and is still
    // valid.
    delete first;
  }
  // A class reader given an object tag.
  LoadingArchive classOnly(Bytes{0x02, 0x00});
  // The tag 0x0002 lacks the 0x8000 bit, so it names an object and not a class.
  EXPECT_EQ(ArchiveCause([&] { classOnly.ar.ReadClass(); }), CArchiveException::badIndex);
}

TEST_F(LiveNodesStayBalanced, ClassesMustBeKnownStorableAndOfTheKindAsked) {
  // Several of these streams end right after the name. Getting badClass and not endOfFile shows
  // that the class is refused before any object data is read.
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"unknown name", Cat({NewClass("CNoSuchClass", 1), Le32(1)})},
      {"name of another case", Cat({NewClass("ctestnode", 1), Le32(1)})},
      {"class that is not serialisable", NewClass("CTestDynOnly", 0xFFFF)},
      {"run-time class only", NewClass("CTestAbstractish", 0xFFFF)},
      {"CObject itself", NewClass("CObject", 0xFFFF)},
      {"name longer than allowed", Cat({NewClass(std::string(64, 'C').c_str(), 1)})},
      {"name with a NUL inside", Cat({{0xFF, 0xFF, 0x01, 0x00, 0x04, 0x00}, Ascii("CTe"), {0x00}})},
      {"empty name", {0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    LoadingArchive in(c.bytes);
    EXPECT_EQ(ArchiveCause([&] { in.ar.ReadObject(nullptr); }), CArchiveException::badClass) << c.what;
  }

  // A new object of a class other than the one asked for.
  LoadingArchive other(Cat({NewClass("CTestOther", 1), Le32(1)}));
  // This class is known and can be stored; it is refused only because it is not a CTestNode.
  EXPECT_EQ(ArchiveCause([&] { other.ar.ReadObject(RUNTIME_CLASS(CTestNode)); }), CArchiveException::badClass);

  // A back reference to an object of another class.
  const Bytes twice = Cat({NewClass("CTestNode", 1), Le32(1), {0x00, 0x00}, {0x02, 0x00}});
  LoadingArchive ref(twice);
  CObject* first = ref.ar.ReadObject(RUNTIME_CLASS(CTestNode));
  // The tag 0x0002 is a valid index, but a back reference is held to the requested class just like
  // a new object. Without that the caller would cast a CTestNode to CTestOther.
  EXPECT_EQ(ArchiveCause([&] { ref.ar.ReadObject(RUNTIME_CLASS(CTestOther)); }), CArchiveException::badClass);
  delete first;

  // The derived class satisfies a request for its base.
  LoadingArchive derived(Cat({NewClass("CTestDerivedNode", 1), Le32(3), {0x00, 0x00}}));
  CTestNode* node = nullptr;
  derived.ar >> node;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetRuntimeClass(), RUNTIME_CLASS(CTestDerivedNode));
  delete node;
}

TEST_F(LiveNodesStayBalanced, StoredSchemaOtherThanTheClassesFails) {
  // Schema 1 loads this class elsewhere, so these values lie below it, above it and at the top of
  // the range. The data behind is well formed, which leaves the schema as the only cause.
  for (WORD schema : {0, 2, 0xFFFF}) {
    LoadingArchive in(Cat({NewClass("CTestNode", schema), Le32(1), {0x00, 0x00}}));
    EXPECT_EQ(ArchiveCause([&] { in.ar.ReadObject(nullptr); }), CArchiveException::badSchema) << schema;
  }
}

TEST_F(LiveNodesStayBalanced, NestingIsBoundedOnBothSides) {
  // Builds a chain in which each node is the child of the one before. The first node brings the
  // class name, each further one is the tag 0x8001 with the value 1, and a null tag ends the last.
  // A depth of 3 thus has two such tags.
  auto chain = [](int depth) {
    Bytes b = NewClass("CTestNode", 1);
    Bytes more = Le32(1);
    b.insert(b.end(), more.begin(), more.end());
    for (int i = 1; i < depth; ++i) b.insert(b.end(), {0x01, 0x80, 0x01, 0x00, 0x00, 0x00});
    b.insert(b.end(), {0x00, 0x00});
    return b;
  };
  {
    LoadingArchive in(chain(CArchive::kMaxObjectNesting));
    CObject* p = in.ar.ReadObject(nullptr);
    ASSERT_NE(p, nullptr);
    delete p;
  }
  {
    // One level over the limit. The nodes built before the refusal must be deleted by the archive,
    // which the fixture checks.
    LoadingArchive in(chain(CArchive::kMaxObjectNesting + 1));
    EXPECT_EQ(ArchiveCause([&] { in.ar.ReadObject(nullptr); }), CArchiveException::genericException);
  }
  // A tree too deep to load back is not written either.
  CTestNode* root = new CTestNode(0);
  CTestNode* leaf = root;
  // The root and kMaxObjectNesting further nodes make one level more than is allowed.
  for (int i = 0; i < CArchive::kMaxObjectNesting; ++i) {
    leaf->m_pChild = new CTestNode(i);
    leaf = static_cast<CTestNode*>(leaf->m_pChild);
  }
  CMemFile file;
  CArchive ar(&file, CArchive::store);
  EXPECT_EQ(ArchiveCause([&] { ar << root; }), CArchiveException::genericException);
  // Abort drops the part of the tree still buffered, where Close would try to write it to the
  // file.
  ar.Abort();
  // Delete iteratively: the chain is deeper than a recursive delete should go.
  while (root) {
    auto* next = static_cast<CTestNode*>(root->m_pChild);
    // The child has to be detached first. A node deletes a child it owns, so next would otherwise
    // point to freed memory.
    root->m_pChild = nullptr;
    delete root;
    root = next;
  }
}

TEST_F(LiveNodesStayBalanced, AFailedLoadDeletesWhatItBuiltAndForgetsIt) {
  // An array of two nodes whose second rejects its data, then a reference to the first.
  CObArray arr;
  CTestNode good(1);
  // A value of -1 can be stored, but the node refuses it when loading, which makes an element fail
  // in the middle of the array.
  CTestNode bad(-1);
  arr.Add(&good);
  arr.Add(&bad);
  const Bytes bytes = Stored([&](CArchive& ar) { ar << &arr << &good; });
  LoadingArchive in(bytes);
  EXPECT_EQ(ArchiveCause([&] { in.ar.ReadObject(nullptr); }), CArchiveException::badSchema);
  // The first node was deleted with the array; its index must not lead to it.
  EXPECT_EQ(ArchiveCause([&] { in.ar.ReadObject(nullptr); }), CArchiveException::badIndex);

  // A file cut inside the third element of an array.
  CObArray three;
  CTestNode n1(1, new CTestNode(11));
  CTestNode n2(2);
  CTestNode n3(3);
  three.Add(&n1);
  three.Add(&n2);
  three.Add(&n3);
  Bytes cut = Stored([&](CArchive& ar) { ar << &three; });
  // The last node takes 2 bytes of tag, 4 of value and 2 of null child. Taking off 3 removes the
  // child tag and one byte of the value, so reading fails inside that node.
  cut.resize(cut.size() - 3);
  LoadingArchive truncated(cut);
  EXPECT_EQ(ArchiveCause([&] { truncated.ar.ReadObject(RUNTIME_CLASS(CObArray)); }), CArchiveException::endOfFile);

  // An array loaded in place (as a member) is left empty.
  Bytes cutInPlace = Stored([&](CArchive& ar) { three.Serialize(ar); });
  cutInPlace.resize(cutInPlace.size() - 3);
  LoadingArchive inPlace(cutInPlace);
  CObArray member;
  // n1 is a local variable, so a load that deleted the old contents would destroy it twice.
  member.Add(&n1);  // earlier contents are replaced, not deleted
  EXPECT_EQ(ArchiveCause([&] { member.Serialize(inPlace.ar); }), CArchiveException::endOfFile);
  // An array that kept its pointers here would refer to nodes that have already been deleted.
  EXPECT_TRUE(member.IsEmpty());
}

TEST_F(LiveNodesStayBalanced, SharedElementsOfAFailedArrayAreDeletedOnce) {
  // [n, n, cut]: the array holds both references, so it deletes n once.
  CTestNode n(4);
  CTestNode last(5);
  CObArray twice;
  twice.Add(&n);
  twice.Add(&n);
  twice.Add(&last);
  Bytes bytes = Stored([&](CArchive& ar) { twice.Serialize(ar); });
  // Leaves half of the last node's null child tag, so the failure comes after both references to n
  // are in the array.
  bytes.resize(bytes.size() - 1);
  {
    LoadingArchive in(bytes);
    CObArray member;
    EXPECT_EQ(ArchiveCause([&] { member.Serialize(in.ar); }), CArchiveException::endOfFile);
  }

  // [a, b(child = a), cut]: a is also b's child, so b's owner deletes it.
  CTestNode a(1);
  CTestNode b(2, &a);
  // The flag matters only for the local nodes. The stored form of a node has just its value and
  // child, so the loaded b owns its child as a new node does, and the failed array must not delete
  // a as well.
  b.m_bOwnsChild = false;
  CObArray shared;
  shared.Add(&a);
  shared.Add(&b);
  shared.Add(&last);
  bytes = Stored([&](CArchive& ar) { shared.Serialize(ar); });
  bytes.resize(bytes.size() - 1);
  LoadingArchive in(bytes);
  CObArray member;
  EXPECT_EQ(ArchiveCause([&] { member.Serialize(in.ar); }), CArchiveException::endOfFile);
  EXPECT_TRUE(member.IsEmpty());
}

TEST_F(LiveNodesStayBalanced, BackReferencesCanBeRefused) {
  CTestNode n(1);
  const Bytes bytes = Stored([&](CArchive& ar) { ar << &n << &n; });
  LoadingArchive in(bytes);
  // New objects still load with references off; only the second write of n, stored as a tag
  // pointing back, is refused.
  in.ar.SetObjectReferencesAllowed(FALSE);
  EXPECT_FALSE(in.ar.AreObjectReferencesAllowed());
  CObject* first = in.ar.ReadObject(nullptr);
  EXPECT_EQ(ArchiveCause([&] { in.ar.ReadObject(nullptr); }), CArchiveException::badIndex);
  delete first;
}

// ---- modes, buffer, file name ----------------------------------------------

TEST(Archive, DirectionIsEnforced) {
  CMemFile file;
  CArchive store(&file, CArchive::store);
  EXPECT_TRUE(store.IsStoring());
  EXPECT_FALSE(store.IsLoading());
  int i = 0;
  CString s;
  // The cause names what the archive can do and not what was tried: reading from a storing archive
  // gives writeOnly, and writing to a loading one gives readOnly.
  EXPECT_EQ(ArchiveCause([&] { store >> i; }), CArchiveException::writeOnly);
  EXPECT_EQ(ArchiveCause([&] { store >> s; }), CArchiveException::writeOnly);
  EXPECT_EQ(ArchiveCause([&] { store.ReadObject(nullptr); }), CArchiveException::writeOnly);
  store.Abort();

  CMemFile data(Bytes{1, 2, 3, 4}.data(), 4);
  CArchive load(&data, CArchive::load);
  EXPECT_TRUE(load.IsLoading());
  EXPECT_EQ(ArchiveCause([&] { load << 1; }), CArchiveException::readOnly);
  EXPECT_EQ(ArchiveCause([&] { load << CString(L"x"); }), CArchiveException::readOnly);
  EXPECT_EQ(ArchiveCause([&] { load.WriteCount(1); }), CArchiveException::readOnly);
  // Even a null object is refused, although it would need no more than a null tag.
  EXPECT_EQ(ArchiveCause([&] { load.WriteObject(nullptr); }), CArchiveException::readOnly);
  load.Close();
  // The four bytes have not been read yet, so the closed state must be the cause and not the end
  // of the data.
  EXPECT_EQ(ArchiveCause([&] { load >> i; }), CArchiveException::genericException) << "closed archive";
}

TEST(Archive, FileNameComesFromTheFileAndCanBeSetForCloneArchives) {
  kvtest::TempDir dir;
  const std::wstring path = dir.wsub(L"projekt.kvlprj");
  CFile file(path.c_str(), CFile::modeCreate | CFile::modeWrite);
  {
    CArchive ar(&file, CArchive::store);
    EXPECT_EQ(ar.m_strFileName.GetStdString(), path);
    EXPECT_EQ(ar.GetFile(), &file);
  }
  CMemFile mem;
  CArchive clone(&mem, CArchive::store);
  EXPECT_TRUE(clone.m_strFileName.IsEmpty());
  clone.m_strFileName = L".";
  EXPECT_EQ(clone.m_strFileName, L".");
  clone.Abort();

  // The name is carried by the archive's exceptions.
  CMemFile empty;
  CArchive ar(&empty, CArchive::load);
  ar.m_strFileName = L".";
  int i = 0;
  try {
    ar >> i;
    ADD_FAILURE() << "no exception";
  } catch (CArchiveException* e) {
    EXPECT_EQ(e->m_strFileName, L".");
    // MFC exceptions are caught by pointer and released with Delete, which also copes with those
    // not created on the heap.
    e->Delete();
  }
}

TEST(Archive, FlushCloseAndAbortDecideWhatReachesTheFile) {
  {
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    ar << 1 << 2;
    EXPECT_EQ(file.GetLength(), 0u) << "buffered";
    ar.Flush();
    EXPECT_EQ(file.GetLength(), 8u);
    ar << 3;
    ar.Abort();
    EXPECT_EQ(file.GetLength(), 8u) << "abort drops what is buffered";
  }
  {
    CMemFile file;
    {
      CArchive ar(&file, CArchive::store);
      ar << 1;
    }
    EXPECT_EQ(file.GetLength(), 4u) << "the destructor closes";
    CMemFile other;
    {
      // With this flag an archive destroyed without Close drops its buffer, so the value written
      // next does not reach the file.
      CArchive ar(&other, CArchive::store | CArchive::bNoFlushOnDelete);
      ar << 1;
    }
    EXPECT_EQ(other.GetLength(), 0u);
  }
  {
    // Loading: Flush puts the file back where the archive's reading stands,
    // so that a clone's second archive can continue on the same file.
    const Bytes bytes = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    CMemFile file(bytes.data(), bytes.size());
    CArchive ar(&file, CArchive::load);
    int i = 0;
    ar >> i;
    // The first read of 4 bytes filled the buffer with all 12. GetBytesRemaining counts from where
    // the archive stands, hence 12 - 4 = 8.
    EXPECT_EQ(file.GetPosition(), 12u) << "the buffer read ahead";
    EXPECT_EQ(ar.GetBytesRemaining(), 8u);
    ar.Close();
    // Close moves the file back by the 8 unread bytes. Without that the next archive would start
    // at 12 and find nothing.
    EXPECT_EQ(file.GetPosition(), 4u);
    CArchive next(&file, CArchive::load);
    next >> i;
    EXPECT_EQ(i, 2);
  }
}

TEST(Archive, LargeRawBlocksAndSmallBuffersRoundTrip) {
  Bytes block(100000);
  // Multiplying by 7 makes neighbouring stretches differ: data shifted by one 16-byte buffer would
  // be off by 112 in each byte.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<BYTE>(i * 7);
  CMemFile file;
  {
    // The block and the text are far larger than this buffer, so both directions have to handle
    // data that does not fit. The archive is destroyed at the end of the scope, which writes out
    // the rest before the file is rewound.
    CArchive ar(&file, CArchive::store, 16);
    ar << 42;
    ar.Write(block.data(), static_cast<UINT>(block.size()));
    ar << CString(std::wstring(5000, L'\u00E9'));
  }
  file.SeekToBegin();
  CArchive ar(&file, CArchive::load, 16);
  int i = 0;
  ar >> i;
  EXPECT_EQ(i, 42);
  Bytes back(block.size());
  EXPECT_EQ(ar.Read(back.data(), static_cast<UINT>(back.size())), back.size());
  EXPECT_EQ(back, block);
  CString s;
  ar >> s;
  EXPECT_EQ(s.GetLength(), 5000);
  BYTE extra[4];
  // Raw Read reports the shortfall through its result, so its callers must check the count; the >>
  // operators throw endOfFile instead.
  EXPECT_EQ(ar.Read(extra, 4), 0u) << "reading at the end returns fewer bytes, no exception";
}

TEST_F(LiveNodesStayBalanced, CloneThroughOneMemoryFileLikeTheDocumentModel) {
  CMemFile file(1024);
  CTestNode original(12, new CTestNode(13));
  {
    CArchive ar(&file, CArchive::store, 4096);
    ar.m_strFileName = L".";
    ar.WriteObject(&original);
    // Has to come before SeekToBegin, since until then the end of the data may still sit in the
    // archive's buffer.
    ar.Close();
  }
  file.SeekToBegin();
  CArchive ar(&file, CArchive::load, 4096);
  ar.m_strFileName = L".";
  CObject* copy = ar.ReadObject(RUNTIME_CLASS(CTestNode));
  ar.Close();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, &original);
  EXPECT_EQ(static_cast<CTestNode*>(copy)->m_nValue, 12);
  // The copy has its own child, which goes with it. A child shared with the original would be
  // deleted twice and upset the fixture's count.
  delete copy;
}
