/*
 * Checks which user actions a planned mirror operation accepts and what operation comes out. Each
 * row of a table is turned into a planned operation by Make, passed through
 * MirrorOp::ApplyUserAction and compared with the expected kind, direction, size and count. A
 * refused action must return false and leave the output as it was. A second test covers the update
 * size when one side is unknown, and a keepOld flag the plan already carries.
 */
#include "engine/MirrorOp.h"

#include <gtest/gtest.h>

namespace {

using velm::MirrorOp;
using velm::MirrorOpKind;
using velm::UserAction;

// The parts of a planned operation that vary between the rows; Make fills the rest with fixed
// values.
struct Planned {
  MirrorOpKind kind;
  bool isDir;
  bool reverse;
  bool childrenHandled;
};

struct Expected {
  bool allowed;
  MirrorOpKind kind;
  bool reverse;
  bool keepOld;
  uint64_t size;
  uint64_t count;
};

// The numbers differ so that a result shows its origin: size 7 is the planned one, 10 the
// source's, 20 the target's, and count 5 is the planned count.
MirrorOp Make(const Planned& p) {
  MirrorOp op;
  op.kind = p.kind;
  op.path = L"dir/file.txt";
  op.isDir = p.isDir;
  op.reverse = p.reverse;
  op.childrenHandled = p.childrenHandled;
  op.size = 7;
  op.count = 5;
  op.hasSrc = true;
  op.hasDst = true;
  op.srcSize = 10;
  op.dstSize = 20;
  op.ok = false;  // the output always has ok set
  return op;
}

// An update turned round sends the other side's file: TargetToSource gives size 20 instead of 10
// and sets keepOld, because the planned sender is now overwritten. A deletion turned into a copy
// becomes Create with count 1 instead of 5 and runs against the deletion's direction. Folders and
// deletions with childrenHandled cannot be turned that way.
TEST(ApplyUserAction, TableOfAllowedActions) {
  using K = MirrorOpKind;
  using A = UserAction;
  struct Case {
    const char* what;
    Planned planned;
    A action;
    Expected out;
  };
  // For a refused action the loop compares only allowed, so the other values here are fillers.
  const Expected no{false, K::Create, false, false, 0, 0};
  const Case cases[] = {
      {"create file", {K::Create, false, false, false}, A::SourceToTarget, {true, K::Create, false, false, 7, 5}},
      {"create file wrong way", {K::Create, false, false, false}, A::TargetToSource, no},
      {"reversed create file",
       {K::Create, false, true, false},
       A::TargetToSource,
       {true, K::Create, true, false, 7, 5}},
      {"reversed create file wrong way", {K::Create, false, true, false}, A::SourceToTarget, no},
      {"create folder", {K::Create, true, false, false}, A::SourceToTarget, no},
      {"update as planned",
       {K::Update, false, false, false},
       A::SourceToTarget,
       {true, K::Update, false, false, 10, 5}},
      {"update turned round",
       {K::Update, false, false, false},
       A::TargetToSource,
       {true, K::Update, true, true, 20, 5}},
      {"reversed update turned back",
       {K::Update, false, true, false},
       A::SourceToTarget,
       {true, K::Update, false, true, 10, 5}},
      {"update deleted", {K::Update, false, false, false}, A::DeleteTarget, no},
      {"delete target", {K::Delete, false, false, false}, A::DeleteTarget, {true, K::Delete, false, false, 7, 5}},
      {"delete target folder", {K::Delete, true, false, true}, A::DeleteTarget, {true, K::Delete, false, false, 7, 5}},
      {"delete target as source", {K::Delete, false, false, false}, A::DeleteSource, no},
      {"delete source", {K::Delete, false, true, false}, A::DeleteSource, {true, K::Delete, true, false, 7, 5}},
      {"copy back instead of deleting",
       {K::Delete, false, false, false},
       A::TargetToSource,
       {true, K::Create, true, false, 7, 1}},
      {"copy over instead of deleting at the source",
       {K::Delete, false, true, false},
       A::SourceToTarget,
       {true, K::Create, false, false, 7, 1}},
      {"copy a folder back", {K::Delete, true, false, false}, A::TargetToSource, no},
      {"copy back a handled deletion", {K::Delete, false, false, true}, A::TargetToSource, no},
      {"rename", {K::Rename, false, false, false}, A::Rename, {true, K::Rename, false, false, 7, 5}},
      {"rename copied", {K::Rename, false, false, false}, A::SourceToTarget, no},
      {"type clash", {K::TypeClash, false, false, false}, A::SourceToTarget, no},
      {"unreadable", {K::Unreadable, false, false, false}, A::SourceToTarget, no},
      {"name clash", {K::NameClash, false, false, false}, A::SourceToTarget, no},
      {"skip", {K::Update, false, false, false}, A::Skip, no},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MirrorOp planned = Make(c.planned);
    MirrorOp out;
    // A marker that shows whether a refused action wrote to the output.
    out.path = L"untouched";
    bool allowed = MirrorOp::ApplyUserAction(planned, c.action, out);
    ASSERT_EQ(allowed, c.out.allowed);
    if (!allowed) {
      EXPECT_EQ(out.path, L"untouched");
      continue;
    }
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.kind, c.out.kind);
    EXPECT_EQ(out.reverse, c.out.reverse);
    EXPECT_EQ(out.keepOld, c.out.keepOld);
    EXPECT_EQ(out.size, c.out.size);
    EXPECT_EQ(out.count, c.out.count);
    EXPECT_EQ(out.path, planned.path);
    if (c.out.kind == K::Create && c.planned.kind == K::Delete) {
      EXPECT_FALSE(out.childrenHandled);
    }
  }
}

TEST(ApplyUserAction, UpdateSizeFollowsTheSendingSideOnlyWhenBothAreKnown) {
  MirrorOp planned = Make({MirrorOpKind::Update, false, false, false});
  // hasDst is off while dstSize still holds 20: the size must stay at the planned 7 rather than
  // follow an unknown side.
  planned.hasDst = false;
  MirrorOp out;
  ASSERT_TRUE(MirrorOp::ApplyUserAction(planned, UserAction::TargetToSource, out));
  EXPECT_EQ(out.size, 7u);
  planned.keepOld = true;  // a planned keepOld stays
  ASSERT_TRUE(MirrorOp::ApplyUserAction(planned, UserAction::SourceToTarget, out));
  EXPECT_TRUE(out.keepOld);
}

}  // namespace
