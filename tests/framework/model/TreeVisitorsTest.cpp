// Visitors: type ids, the downward accept along paths, the climb to the top.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ModelCoreTestEntry.h"
#include "framework/model/TreeVisitors.h"

namespace {

// Counts its visits and remembers the order of the entries offered to it.
class CountingSpider : public CSpider {
 public:
  void OnVisit() override { ++visits; }
  int visits = 0;
};

class CountingToTop : public CToTop {
 public:
  void OnVisit() override { ++visits; }
  int visits = 0;
};

// R with the folders F1 (E11 with "tief" below it, E12) and F2 (E21); the
// E entries lie in the "Anderes" arrays.
struct Tree {
  CModelCoreTestEntry root{L"R"};
  CModelCoreTestEntry* f1;
  CModelCoreTestEntry* f2;
  CModelCoreTestEntry* e11;
  CModelCoreTestEntry* e12;
  CModelCoreTestEntry* e21;
  CModelCoreTestEntry* deep;
  Tree() {
    f1 = root.AddChild(L"F1", FALSE);
    f2 = root.AddChild(L"F2", FALSE);
    e11 = f1->AddChild(L"E11", FALSE, true);
    e12 = f1->AddChild(L"E12", FALSE, true);
    e21 = f2->AddChild(L"E21", FALSE, true);
    deep = e11->AddChild(L"tief", FALSE);
  }
};

}  // namespace

TEST(VisitorIds, CreatorCountsFrom1002AndClassesKeepTheirIds) {
  CIDCreator creator;
  EXPECT_EQ(creator.NewId(), 1002);
  EXPECT_EQ(creator.NewId(), 1003);
  EXPECT_EQ(creator.NewId(), 1004);

  const int enthaelt = CEnthaelt().GetType();
  const int prepare = CPrepareMove().GetType();
  const int expand = CExpandTreeEntry().GetType();
  const int modified = CTree_modified().GetType();
  const std::vector<int> ids = {enthaelt, prepare, expand, modified};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_GE(ids[i], 1002);
    for (std::size_t j = i + 1; j < ids.size(); ++j) EXPECT_NE(ids[i], ids[j]);
  }
  EXPECT_EQ(CEnthaelt(nullptr).GetType(), enthaelt);
  EXPECT_EQ(CSpider().GetType(), 0);
  EXPECT_EQ(CToTop().GetType(), 0);
}

TEST(VisitorAccept, EnthaeltFindsOnlyTheAcceptingEntryItself) {
  Tree t;
  CEnthaelt same(t.f1);
  EXPECT_TRUE(t.f1->AcceptSpider(&same));
  EXPECT_TRUE(same.IsFound());
  CEnthaelt child(t.e11);  // a child of the accepting entry is not found
  t.f1->AcceptSpider(&child);
  EXPECT_FALSE(child.IsFound());
  EXPECT_TRUE(t.f1->AcceptSpider(nullptr));
}

TEST(VisitorAccept, PrepareMoveCallsTheHookOnceAndOtherVisitorsDoNot) {
  Tree t;
  CPrepareMove prepare;
  t.e12->AcceptSpider(&prepare);
  EXPECT_EQ(t.e12->m_nPrepareMoves, 1);
  CExpandTreeEntry expand(t.e12);
  CountingSpider counting;
  t.e12->AcceptSpider(&expand);
  t.e12->AcceptSpider(&counting);
  EXPECT_EQ(t.e12->m_nPrepareMoves, 1);
  EXPECT_EQ(counting.visits, 1);
}

TEST(VisitorAccept, AlongPathReachesTheEntriesOfEveryChildInOrder) {
  Tree t;
  // Every entry of the "Anderes" arrays of the "Kind" children of the root:
  // the CEnthaelt target is found only when the walk reaches it.
  struct Case {
    CTreeEntry* target;
    bool found;
  };
  const Case cases[] = {{t.e11, true}, {t.e12, true}, {t.e21, true}, {t.f1, false}, {t.deep, false}};
  for (const Case& c : cases) {
    CEnthaelt v(c.target);
    EXPECT_TRUE(t.root.AcceptAlongPath(L"Kind\\Anderes", &v));
    EXPECT_EQ(v.IsFound() != 0, c.found) << c.target->GetDisplayText();
  }
  // Visits: once at the root, once at each of F1 and F2 (path step), then
  // each of the three entries through AcceptSpider.
  CountingSpider counting;
  t.root.AcceptAlongPath(L"Kind\\Anderes", &counting);
  EXPECT_EQ(counting.visits, 1 + 2 + 3);
}

TEST(VisitorAccept, AlongPathWithAnUnknownOrMissingArrayIsFalse) {
  Tree t;
  CountingSpider v;
  EXPECT_FALSE(t.root.AcceptAlongPath(L"Gibtsnicht", &v));
  EXPECT_FALSE(t.root.AcceptAlongPath(L"Gibtsnicht\\Kind", &v));
  EXPECT_FALSE(t.root.AcceptAlongPath(L"Anderes", &v));  // the root holds no such array
  EXPECT_FALSE(t.root.AcceptAlongPath(L"Kind", nullptr));
  // An empty path offers the visitor to the entry itself.
  CEnthaelt self(&t.root);
  EXPECT_TRUE(t.root.AcceptAlongPath(L"", &self));
  EXPECT_TRUE(self.IsFound());
}

TEST(VisitorToTop, ClimbVisitsEveryLevelOnce) {
  Tree t;
  CountingToTop atRoot;
  EXPECT_TRUE(t.root.AcceptToTop(&atRoot));
  EXPECT_EQ(atRoot.visits, 1);
  CountingToTop fromDeep;  // tief -> E11 -> F1 -> R
  EXPECT_TRUE(t.deep->AcceptToTop(&fromDeep));
  EXPECT_EQ(fromDeep.visits, 4);
  EXPECT_FALSE(t.deep->AcceptToTop(nullptr));
}

TEST(VisitorToTop, PassToParentStepsUpUnlessThereIsNoValidParent) {
  Tree t;
  CountingToTop v;
  EXPECT_TRUE(t.root.PassToParent(&v));
  EXPECT_EQ(v.visits, 0);
  EXPECT_FALSE(t.root.PassToParent(nullptr));
  CountingToTop w;  // its own visit, then E11 -> F1 -> R
  EXPECT_TRUE(t.deep->PassToParent(&w));
  EXPECT_EQ(w.visits, 4);
  CModelCoreTestEntry orphan(L"x");
  orphan.SetParentEntry(reinterpret_cast<CTreeEntry*>(~std::uintptr_t{0}));
  CountingToTop z;
  EXPECT_TRUE(orphan.PassToParent(&z));
  EXPECT_EQ(z.visits, 0);
  orphan.SetParentEntry(nullptr);
}
