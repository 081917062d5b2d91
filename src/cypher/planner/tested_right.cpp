// A join's right side with the conjuncts of the join's test moved into it, planned once with the
// plan: a copy of the right side with a Filter over each operator where conjuncts land. Over a
// side of a cross product they rule out its rows before the next side runs for them; over a label
// scan, those of a probe's form make the scan's probe, as the same test written in the pattern's
// property map does.
#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "cypher/planner/helpers.h"
#include "cypher/planner/plan_walk.h"
#include "cypher/planner/predicates.h"
#include "cypher/planner/probed_scans.h"
#include "cypher/planner/pushed_conjuncts.h"
#include "cypher/planner/rewrites.h"
#include "cypher/planner/row_names.h"

namespace tessaryn::cypher {

namespace {

// The conjunction of copies of `conjuncts`, in order.
Expr conjunction(std::span<const Expr* const> conjuncts) {
  return combine_conjunct_refs(*conjuncts.front(), conjuncts.subspan(1));
}

bool probe_form(const ScanOp& scan, const Expr& predicate) {
  return probe_keys(predicate, scan.variable).has_value();
}

// A copy of `right` with the conjuncts of `pushed` tested over the operators they land on.
//
// Over a label scan, the conjuncts of the probe's form join the scan's own Filter of that form
// (the pattern's property map) where it has one, and the others go above that Filter: put
// between the two, they would hide the scan from its probe, and each run would read the label.
PlanOp with_tests(const PlanOp& right, const PushedConjuncts& pushed) {
  PlanOp copy = right;
  // Each operator of the plan, its copy and the operator above it; a Filter put over one leaves
  // the others in place.
  struct Pair {
    const PlanOp* original;
    PlanOp* copied;
    const PlanOp* parent;
  };
  std::vector<Pair> pairs;
  std::vector<Pair> pending{{&right, &copy, nullptr}};
  while (!pending.empty()) {
    const Pair pair = pending.back();
    pending.pop_back();
    pairs.push_back(pair);
    std::vector<const PlanOp*> from;
    pair.original->for_each_child([&from](const PlanOp& child) { from.push_back(&child); });
    std::size_t i = 0;
    pair.copied->for_each_child(
        [&](PlanOp& child) { pending.push_back({from[i++], &child, pair.original}); });
  }
  const auto copy_of = [&pairs](const PlanOp* original) {
    return std::find_if(pairs.begin(), pairs.end(),
                        [original](const Pair& p) { return p.original == original; })
        ->copied;
  };
  // The conjuncts that go over each operator of the copy, those of the probe's form first.
  std::vector<std::pair<PlanOp*, std::vector<const Expr*>>> over;
  const auto put = [&over](PlanOp* op, std::vector<const Expr*> conjuncts) {
    if (!conjuncts.empty()) over.emplace_back(op, std::move(conjuncts));
  };
  for (const auto& [original, copied, parent] : pairs) {
    const std::span<const Expr* const> here = pushed.at(*original);
    if (here.empty()) continue;
    std::vector<const Expr*> probed;
    std::vector<const Expr*> others;
    // Conjuncts that land on the scan's own Filter (one that may fail stops them there) join it
    // as those landing on the scan do.
    const auto* own_landing = original->as<FilterOp>();
    const auto* scan =
        own_landing != nullptr ? own_landing->input->as<ScanOp>() : original->as<ScanOp>();
    for (const Expr* conjunct : here) {
      (scan != nullptr && probe_form(*scan, *conjunct) ? probed : others).push_back(conjunct);
    }
    const PlanOp* own_op = own_landing != nullptr ? original : parent;
    const auto* own = own_op != nullptr ? own_op->as<FilterOp>() : nullptr;
    if (scan != nullptr && own != nullptr && probe_form(*scan, own->predicate)) {
      PlanOp* filter = copy_of(own_op);
      if (!probed.empty()) {
        // The copy's predicate, which conjuncts landing on the other of the two may have joined.
        Expr& predicate = filter->as<FilterOp>()->predicate;
        probed.insert(probed.begin(), &predicate);
        Expr joined = conjunction(probed);
        predicate = std::move(joined);
      }
      put(filter, std::move(others));
      continue;
    }
    put(copied, std::move(probed));
    put(copied, std::move(others));
  }
  for (auto& [op, conjuncts] : over) *op = FilterOp{conjunction(conjuncts), std::move(*op)};
  return copy;
}

// The tested right side of a join of right side `right` under `test`; none when no conjunct moves.
std::optional<TestedRight> tested_right(const Expr& test, const PlanOp& right) {
  const std::shared_ptr<const PushedConjuncts> pushed =
      PushedConjuncts::into_right_side(test, right);
  if (pushed == nullptr) return std::nullopt;
  TestedRight tested{with_tests(right, *pushed), {}, {}};
  // An id test moved onto its scan is looked up there: the copy runs only for left rows on which
  // the id's value is given.
  rewrite_id_lookups(*tested.plan);
  // A part read twice gives the same value twice, and a variable read alone gives one always.
  for (const auto& [part, conjunct] : pushed->left_parts()) {
    if (!conjunct && part->is<VariableExpr>()) continue;
    TestedRight::LeftPart left{*part, conjunct};
    if (std::find(tested.left_parts.begin(), tested.left_parts.end(), left) ==
        tested.left_parts.end()) {
      tested.left_parts.push_back(std::move(left));
    }
  }
  // `null IN v` is a Boolean or Null exactly where v is a list or Null.
  for (const Expr* list : pushed->lists()) {
    TestedRight::LeftPart left{
        Expr(BinaryOpExpr{Expr(LiteralExpr{LiteralValue::Null{}}), BinaryOperator::In, *list}),
        true};
    if (std::find(tested.left_parts.begin(), tested.left_parts.end(), left) ==
        tested.left_parts.end()) {
      tested.left_parts.push_back(std::move(left));
    }
  }
  tested.parameters.assign(pushed->parameters().begin(), pushed->parameters().end());
  tested.keys_only = pushed->keys_only();
  tested.left_rules_out = pushed->left_rules_out();
  return tested;
}

}  // namespace

void plan_tested_right_sides(PlanOp& root) {
  // Children first: a join inside a right side has its tested side before the copy is made.
  walk_plan_bottom_up(root, [](PlanOp& op) {
    std::optional<TestedRight>* tested = nullptr;
    const PlanOp* right = nullptr;
    if (auto* outer = op.as<LeftOuterJoinOp>(); outer != nullptr && outer->predicate) {
      outer->tested_right = tested_right(*outer->predicate, *outer->right);
      // A left row that keeps no right row keeps its null-filled row: the right side runs.
      if (outer->tested_right) outer->tested_right->left_rules_out = false;
      tested = &outer->tested_right;
      right = &*outer->right;
    } else if (auto* filter = op.as<FilterOp>()) {
      if (auto* join = filter->input->as<CorrelatedJoinOp>()) {
        join->tested_right = tested_right(filter->predicate, *join->right);
        tested = &join->tested_right;
        right = &*join->right;
      }
    }
    // It runs in place of the right side: its rows hold the same names.
    if (tested != nullptr && *tested) {
      check_keeps_row_names(row_names(*right), *(*tested)->plan, "the tested right side");
    }
  });
}

}  // namespace tessaryn::cypher
