// A right side with moved conjuncts is a copy of it with a Filter over each operator where
// conjuncts land; over a label scan, those of the probe's form (`ProbedScan`) make a Filter of
// their own right over the scan, the others one above it.
#include "cypher/executor/correlated_plans.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/correlated_probe.h"
#include "cypher/executor/pushed_conjuncts.h"
#include "cypher/executor/read.h"
#include "cypher/executor/write_frame.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/pattern.h"

namespace tessaryn::cypher {

namespace {

// The conjunction of copies of `conjuncts`, in order.
Expr conjunction(std::span<const Expr* const> conjuncts) {
  Expr all = *conjuncts.front();
  for (std::size_t i = 1; i < conjuncts.size(); ++i) all = fold_and(std::move(all), *conjuncts[i]);
  return all;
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
    const auto* scan = original->as<ScanOp>();
    for (const Expr* conjunct : here) {
      const bool probe_form =
          scan != nullptr && ProbedScan::of(*scan, *conjunct, ProbedScan::Test::Own).has_value();
      (probe_form ? probed : others).push_back(conjunct);
    }
    const auto* own = parent != nullptr ? parent->as<FilterOp>() : nullptr;
    if (scan != nullptr && own != nullptr &&
        ProbedScan::of(*scan, own->predicate, ProbedScan::Test::Own).has_value()) {
      PlanOp* filter = copy_of(parent);
      if (!probed.empty()) {
        probed.insert(probed.begin(), &own->predicate);
        filter->as<FilterOp>()->predicate = conjunction(probed);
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

}  // namespace

struct CorrelatedPlans::Tested {
  std::shared_ptr<const PushedConjuncts> pushed;
  std::optional<PlanOp> plan;  // none when no conjunct moves
};

CorrelatedPlans::CorrelatedPlans() = default;
CorrelatedPlans::~CorrelatedPlans() = default;

const PlanOp* CorrelatedPlans::tested(const PlanOp& right, const Expr& test, const RowLookup& left,
                                      sqlite::Connection& conn) {
  const Params* params = current_params_slot();
  auto [found, added] = tested_.try_emplace(&right);
  if (added) {
    found->second = std::make_unique<Tested>();
    found->second->pushed = PushedConjuncts::into_right_side(test, right, params);
    if (found->second->pushed) found->second->plan = with_tests(right, *found->second->pushed);
  }
  const Tested& made = *found->second;
  if (!made.plan || !made.pushed->hold_for(left, conn, params)) return nullptr;
  return &*made.plan;
}

}  // namespace tessaryn::cypher
