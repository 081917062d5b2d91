// The keys of a sub-plan's label scan tested before its other tests: a Filter right over the scan
// of a node the outer row leaves free, whose conjuncts are equalities or `IN` tests of the node's
// properties against values of the row (the keys a probe answers) beside others, split into a
// Filter of the keys over the scan and a Filter of the others above it. The probe then answers
// the keys per row, and the other conjuncts are tested on the nodes it finds, as on the nodes an
// index lookup finds by a literal or parameter key (a statement's own lookup, or the sub-plan's):
// none of them is tested, nor fails, on a node whose key differs.
#include <span>
#include <utility>
#include <vector>

#include "cypher/planner/plan_walk.h"
#include "cypher/planner/predicates.h"
#include "cypher/planner/probed_scans.h"
#include "cypher/planner/rewrites.h"

namespace tessaryn::cypher {

void test_scan_keys_first(PlanOp& root, FunctionRef<bool(std::string_view)> outer_binds) {
  std::vector<const Expr*> keys;
  std::vector<const Expr*> others;
  walk_plan_top_down(root, [&](PlanOp& op) {
    auto* filter = op.as<FilterOp>();
    if (filter == nullptr) return;
    const auto* scan = filter->input->as<ScanOp>();
    if (scan == nullptr || outer_binds(scan->variable)) return;
    keys.clear();
    others.clear();
    for (const Expr* conjunct : collect_conjuncts(filter->predicate))
      (probe_keys(*conjunct, scan->variable) ? keys : others).push_back(conjunct);
    if (keys.empty() || others.empty()) return;
    if (others.size() == 1 && !gives_truth_value(*others.front())) return;
    Expr keyed = combine_conjunct_refs(*keys.front(), std::span(keys).subspan(1));
    Expr rest = combine_conjunct_refs(*others.front(), std::span(others).subspan(1));
    PlanOp below = FilterOp{std::move(keyed), std::move(filter->input)};
    op = FilterOp{std::move(rest), box_plan_op(std::move(below))};
  });
}

}  // namespace tessaryn::cypher
