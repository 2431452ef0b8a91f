#include "engine/MirrorOp.h"

namespace velm {

bool MirrorOp::ApplyUserAction(const MirrorOp& planned, UserAction action, MirrorOp& out) {
  if (action == UserAction::Skip) return false;
  MirrorOp op = planned;
  op.ok = true;
  switch (planned.kind) {
    case MirrorOpKind::Create:
      if (planned.isDir) return false;
      if (action != (planned.reverse ? UserAction::TargetToSource : UserAction::SourceToTarget)) return false;
      break;
    case MirrorOpKind::Update: {
      if (planned.isDir) return false;
      if (action != UserAction::SourceToTarget && action != UserAction::TargetToSource) return false;
      op.reverse = action == UserAction::TargetToSource;
      // Copying against the planned direction overwrites the file the plan
      // meant to keep: that one goes into its side's versions folder first.
      if (op.reverse != planned.reverse) op.keepOld = true;
      if (planned.hasSrc && planned.hasDst) op.size = op.reverse ? planned.dstSize : planned.srcSize;
      break;
    }
    case MirrorOpKind::Delete:
      if (action == (planned.reverse ? UserAction::DeleteSource : UserAction::DeleteTarget)) break;
      // Instead of deleting a file, the user may copy it back to the side that lacks it.
      if (!planned.isDir && !planned.childrenHandled &&
          action == (planned.reverse ? UserAction::SourceToTarget : UserAction::TargetToSource)) {
        op.kind = MirrorOpKind::Create;
        op.reverse = !planned.reverse;
        op.childrenHandled = false;
        op.count = 1;
        break;
      }
      return false;
    case MirrorOpKind::Rename:
      if (action != UserAction::Rename) return false;
      break;
    default:
      return false;
  }
  out = op;
  return true;
}

}  // namespace velm
