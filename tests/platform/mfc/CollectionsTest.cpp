#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "ArchiveTestSupport.h"
#include "platform/mfc/Collections.h"

TEST(Collections, ArraysAddInsertRemoveAndCheckIndexes) {
  CObArray a;
  CTestNode n1(1), n2(2), n3(3);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.Add(&n1), 0);
  EXPECT_EQ(a.Add(&n3), 1);
  a.InsertAt(1, &n2);
  EXPECT_EQ(a.GetSize(), 3);
  EXPECT_EQ(a.GetUpperBound(), 2);
  EXPECT_EQ(a[0], &n1);
  EXPECT_EQ(a.GetAt(1), &n2);
  EXPECT_EQ(a[2], &n3);
  a.InsertAt(5, &n1);  // past the end: grows with nulls
  EXPECT_EQ(a.GetSize(), 6);
  EXPECT_EQ(a[3], nullptr);
  a.RemoveAt(3, 2);
  EXPECT_EQ(a.GetSize(), 4);
  EXPECT_EQ(a[3], &n1);
  a.SetAtGrow(6, &n2);
  EXPECT_EQ(a.GetSize(), 7);
  a.ElementAt(0) = &n3;
  EXPECT_EQ(a[0], &n3);

  EXPECT_THROW(a.GetAt(7), std::out_of_range);
  EXPECT_THROW(a.GetAt(-1), std::out_of_range);
  EXPECT_THROW(a.SetAt(7, nullptr), std::out_of_range);
  EXPECT_THROW(a.RemoveAt(5, 3), std::out_of_range);
  EXPECT_THROW(a.SetSize(-1), std::invalid_argument);

  CObArray b;
  b.Copy(a);
  EXPECT_EQ(b.Append(b), 7);  // appending itself doubles it
  EXPECT_EQ(b.GetSize(), 14);
  b.InsertAt(0, &a);
  EXPECT_EQ(b.GetSize(), 21);
  b.RemoveAll();
  EXPECT_TRUE(b.IsEmpty());

  CDWordArray d;
  d.SetSize(3);
  EXPECT_EQ(d[2], 0u);
  d[1] = 7;
  EXPECT_EQ(d.GetAt(1), 7u);
}

TEST(Collections, TypedArraysGiveTheElementType) {
  CTypedPtrArray<CObArray, CTestNode*> nodes;
  CTestNode n1(1), n2(2);
  nodes.Add(&n1);
  nodes.Add(&n2);
  CTestNode* first = nodes[0];
  EXPECT_EQ(first->m_nValue, 1);
  EXPECT_EQ(nodes.GetAt(1)->m_nValue, 2);
  nodes.SetAt(0, &n2);
  EXPECT_EQ(nodes[0], &n2);
  CObArray& untyped = nodes;
  EXPECT_EQ(untyped.GetSize(), 2);
  EXPECT_TRUE(nodes.IsKindOf(RUNTIME_CLASS(CObArray)));

  int x = 5;
  CTypedPtrArray<CPtrArray, int*> ints;
  ints.Add(&x);
  EXPECT_EQ(*ints[0], 5);
  CTypedPtrArray<CPtrArray, int*> copy;
  copy.Copy(ints);
  copy.Append(ints);
  EXPECT_EQ(copy.GetSize(), 2);
  EXPECT_EQ(copy[1], &x);
}

TEST(Collections, NumberArraysStoreTheCountAndLittleEndianNumbers) {
  CDWordArray dw;
  dw.Add(0x01020304);
  dw.Add(0xFFFFFFFF);
  CWordArray w;
  w.Add(0xABCD);
  CByteArray b;
  b.Add(9);
  const Bytes bytes = Stored([&](CArchive& ar) {
    dw.Serialize(ar);
    w.Serialize(ar);
    b.Serialize(ar);
  });
  EXPECT_EQ(bytes, (Bytes{0x02, 0x00, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,  // DWORDs
                          0x01, 0x00, 0xCD, 0xAB,                                      // WORDs
                          0x01, 0x00, 0x09}));                                         // bytes

  LoadingArchive in(bytes);
  CDWordArray dw2;
  dw2.Add(5);  // replaced by the loaded contents
  CWordArray w2;
  CByteArray b2;
  dw2.Serialize(in.ar);
  w2.Serialize(in.ar);
  b2.Serialize(in.ar);
  ASSERT_EQ(dw2.GetSize(), 2);
  EXPECT_EQ(dw2[0], 0x01020304u);
  EXPECT_EQ(dw2[1], 0xFFFFFFFFu);
  ASSERT_EQ(w2.GetSize(), 1);
  EXPECT_EQ(w2[0], 0xABCD);
  ASSERT_EQ(b2.GetSize(), 1);
  EXPECT_EQ(b2[0], 9);

  // A count whose numbers the rest of the file cannot hold.
  LoadingArchive shortData(Bytes{0x03, 0x00, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0});
  CDWordArray bad;
  EXPECT_EQ(ArchiveCause([&] { bad.Serialize(shortData.ar); }), CArchiveException::endOfFile);
}

TEST(Collections, AnEmptyObjectArrayIsItsClassAndACountOfZero) {
  CObArray empty;
  const Bytes bytes = Stored([&](CArchive& ar) { ar << &empty; });
  EXPECT_EQ(bytes, Cat({NewClass("CObArray", 0), {0x00, 0x00}}));
}

TEST(Collections, AFailedObjectArrayAlsoDeletesWhatANestedArrayHeld) {
  const int before = CTestNode::s_nLive;
  const Bytes nodeClass = NewClass("CTestNode", 1);
  // Outer array of two: an array holding node 5, then a node whose data fails.
  // Indexes: 1 CObArray class, 2 inner array, 3 CTestNode class, 4 node 5.
  const Bytes nested = Cat({{0x02, 0x00},
                            NewClass("CObArray", 0),
                            {0x01, 0x00},
                            nodeClass,
                            Le32(5),
                            {0x00, 0x00},
                            {0x03, 0x80},
                            Le32(0xFFFFFFFFu),
                            {0x00, 0x00}});
  {
    LoadingArchive in(nested);
    CObArray outer;
    EXPECT_EQ(ArchiveCause([&] { outer.Serialize(in.ar); }), CArchiveException::badSchema);
    EXPECT_TRUE(outer.IsEmpty());
  }
  EXPECT_EQ(CTestNode::s_nLive, before) << "the nested array's node was left behind";

  // The same inner array read before and referred back to from the failing
  // array stays with its first owner, and so does what it holds.
  // Indexes: 1 CObArray class, 2 inner array, 3 CTestNode class, 4 node 5.
  const Bytes shared = Cat({NewClass("CObArray", 0),
                            {0x01, 0x00},
                            nodeClass,
                            Le32(5),
                            {0x00, 0x00},
                            {0x02, 0x00},
                            {0x02, 0x00},
                            {0x03, 0x80},
                            Le32(0xFFFFFFFFu),
                            {0x00, 0x00}});
  {
    LoadingArchive in(shared);
    CObject* first = nullptr;
    in.ar >> first;
    auto* inner = DYNAMIC_DOWNCAST(CObArray, first);
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->GetSize(), 1);
    CObArray outer;
    EXPECT_EQ(ArchiveCause([&] { outer.Serialize(in.ar); }), CArchiveException::badSchema);
    EXPECT_EQ(CTestNode::s_nLive, before + 1);
    auto* node = DYNAMIC_DOWNCAST(CTestNode, inner->GetAt(0));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->m_nValue, 5);
    delete node;
    delete inner;
  }
  EXPECT_EQ(CTestNode::s_nLive, before);
}
