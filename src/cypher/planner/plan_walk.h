// Iterative walks over a plan tree, for the planner's passes and readers that visit every
// operator: the walks keep their path on the heap, as the expression walker does (expr_walk.h),
// so a plan of any depth is walked in constant native stack.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "cypher/planner/plan.h"

namespace tessaryn::cypher {

// Visits `root`, then depth first its children in `PlanOp::for_each_child` order, each subtree
// before the next sibling: every operator before the operators below it. `visit(op)` returns
// whether to go below `op`; a visitor returning nothing goes below every operator. `Op` is
// `PlanOp` or `const PlanOp`.
template <class Op, class Visit>
  requires std::is_same_v<std::remove_const_t<Op>, PlanOp>
void walk_plan_top_down(Op& root, Visit&& visit) {
  std::vector<Op*> stack{&root};
  std::vector<Op*> children;
  while (!stack.empty()) {
    Op* op = stack.back();
    stack.pop_back();
    if constexpr (std::is_void_v<decltype(visit(*op))>) {
      visit(*op);
    } else if (!visit(*op)) {
      continue;
    }
    children.clear();
    op->for_each_child([&children](Op& child) { children.push_back(&child); });
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
}

// Visits every operator of `root`'s tree after the operators below it (children in
// `PlanOp::for_each_child` order, then the operator), so that a rewrite of an operator sees its
// children rewritten and a reader finds what it made of them.
template <class Op, class Visit>
  requires std::is_same_v<std::remove_const_t<Op>, PlanOp>
void walk_plan_bottom_up(Op& root, Visit&& visit) {
  std::vector<std::pair<Op*, bool>> stack{{&root, false}};
  std::vector<Op*> children;
  while (!stack.empty()) {
    auto [op, children_done] = stack.back();
    stack.pop_back();
    if (children_done) {
      visit(*op);
      continue;
    }
    stack.emplace_back(op, true);
    children.clear();
    op->for_each_child([&children](Op& child) { children.push_back(&child); });
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, false);
  }
}

// Where a pattern's plan starts: below its Filters, hops and path builders, the first operator that
// is none of them. `over`, when given, is set to the Filter right above that operator, or null.
inline const PlanOp& pattern_start(const PlanOp& pattern, const FilterOp** over = nullptr) {
  const PlanOp* op = &pattern;
  const PlanOp* above = nullptr;
  while (true) {
    const PlanOp* below = nullptr;
    if (const auto* filter = op->as<FilterOp>()) {
      below = &*filter->input;
    } else if (const auto* expand = op->as<ExpandOp>()) {
      below = &*expand->input;
    } else if (const auto* path = op->as<MaterializePathOp>()) {
      below = &*path->input;
    } else {
      break;
    }
    above = op;
    op = below;
  }
  if (over != nullptr) *over = above != nullptr ? above->as<FilterOp>() : nullptr;
  return *op;
}

}  // namespace tessaryn::cypher
