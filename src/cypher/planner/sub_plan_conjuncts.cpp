// The conjuncts of a Filter that run a sub-plan (a pattern predicate or EXISTS), put in a Filter
// of their own above the other conjuncts, so that each runs only on the rows the others keep.
//
// Such a conjunct is a Boolean, never Null: AND gives false where another conjunct is false and
// a Filter drops a row where another conjunct is Null, whatever the sub-plan says. Nor can it
// make the AND fail a type check. The other conjuncts, tested first, are kept as an AND of their
// own; a lone one whose value may be other than a Boolean or Null is left where it is (the AND
// checks its kind). A sub-plan that would fail on a row another conjunct rules out is not run
// there, as a lookup never meets the nodes its key rules out.
#include <span>
#include <utility>
#include <vector>

#include "cypher/planner/plan_walk.h"
#include "cypher/planner/predicates.h"
#include "cypher/planner/rewrites.h"

namespace tessaryn::cypher {

namespace {

// A pattern predicate, EXISTS over patterns or an EXISTS subquery, under any number of NOTs.
bool runs_sub_plan_only(const Expr& e) {
  const Expr* at = &e;
  while (const auto* negated = at->as<NotExpr>()) at = &*negated->expr;
  return at->is<PatternPredicateExpr>() || at->is<ExistsExpr>() || at->is<ExistsSubqueryExpr>();
}

}  // namespace

void run_sub_plan_conjuncts_last(PlanOp& root) {
  std::vector<const Expr*> first;
  std::vector<const Expr*> last;
  walk_plan_top_down(root, [&first, &last](PlanOp& op) {
    auto* filter = op.as<FilterOp>();
    if (filter == nullptr) return;
    first.clear();
    last.clear();
    for (const Expr* conjunct : collect_conjuncts(filter->predicate))
      (runs_sub_plan_only(*conjunct) ? last : first).push_back(conjunct);
    if (first.empty() || last.empty()) return;
    if (first.size() == 1 && !gives_truth_value(*first.front())) return;
    Expr tested_first = combine_conjunct_refs(*first.front(), std::span(first).subspan(1));
    Expr tested_last = combine_conjunct_refs(*last.front(), std::span(last).subspan(1));
    PlanOp below = FilterOp{std::move(tested_first), std::move(filter->input)};
    // The walk goes on below the split: into the Filter of the other conjuncts, and under it.
    op = FilterOp{std::move(tested_last), box_plan_op(std::move(below))};
  });
}

}  // namespace tessaryn::cypher
