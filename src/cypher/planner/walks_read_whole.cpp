// The rewrite that marks the walks without an upper bound whose every row is read, so that a walk
// the filled-in bound cuts fails at the cut instead of listing its other paths first: no later
// row can spare a reader that reads them all.
#include <utility>
#include <vector>

#include "cypher/planner/rewrites.h"

namespace tessaryn::cypher {

namespace {

// Whether `op`, its own rows all read, reads every row of its children: the operators that pull
// their input to its end whatever their reader does (an aggregation, a sort) always; those that
// make their rows from each input row in turn and end only at its end, when their own rows are
// all read: a join among them, which reads each left row and, for each, every row of its right
// side (an OPTIONAL MATCH's too, its test made on each). Any other (a LIMIT, a write, a
// procedure) may stop early or not reach a child at all, and is taken to.
bool reads_children_whole(const PlanOp& op, bool whole) {
  if (op.is<AggregateOp>() || op.is<SortOp>()) return true;
  if (const auto* expand = op.as<ExpandOp>()) return whole && !expand->row_limit;
  if (op.is<FilterOp>() || op.is<ProjectOp>() || op.is<DistinctOp>() || op.is<SkipOp>() ||
      op.is<UnwindOp>() || op.is<MaterializePathOp>() || op.is<ShortestPathOp>() ||
      op.is<UnionOp>() || op.is<CorrelatedJoinOp>() || op.is<LeftOuterJoinOp>() ||
      op.is<CrossProductOp>()) {
    return whole;
  }
  return false;
}

}  // namespace

void mark_walks_read_whole(PlanOp& root, bool whole) {
  std::vector<std::pair<PlanOp*, bool>> stack{{&root, whole}};
  while (!stack.empty()) {
    auto [op, read_whole] = stack.back();
    stack.pop_back();
    if (auto* expand = op->as<ExpandOp>(); expand != nullptr && expand->var_length) {
      expand->every_row_read = read_whole && expand->max_filled_in && !expand->row_limit;
    }
    const bool children_whole = reads_children_whole(*op, read_whole);
    op->for_each_child([&](PlanOp& child) { stack.emplace_back(&child, children_whole); });
  }
}

}  // namespace tessaryn::cypher
