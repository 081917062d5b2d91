// The per-run state of the sub-plans a statement's pattern expressions hold (pattern predicates,
// EXISTS and pattern comprehensions): the probes of each held plan's label scans, which its runs
// for the rows of one statement run share (as a join's runs for its left rows do), so that a
// probe reads its label or prepares its index once while nothing writes the label. The runs of a
// write operator's expressions (a CREATE's or MERGE's properties, its ON CREATE and ON MATCH
// items, SET, DELETE) share them too, and the operator writes between them: a probe is valid only
// until the statement writes what it read of its label, and reads the label again at its next run
// after that (executor/correlated_probe.h), so that each row reads the graph as the rows before it
// left it.
// The plans themselves are the statement's, planned with it (cypher/planner/held_sub_plans.h),
// and hold nothing read of the graph.
//
// An expression that holds no plan (one at a place the planner's last step does not reach: the
// properties a CREATE or MERGE writes) is planned by its evaluation for the names of its row; the
// plan is kept here for the rest of the run, for the later rows of those names, and so that no
// plan whose probes are kept here is freed before the run ends.
//
// Entries are keyed by addresses of plans and expressions that live as long as the run: the
// statement's plan, which holds its sub-plans, and the plans kept here.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/executor/correlated_probe.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/plan.h"

namespace tessaryn::cypher {

class SubPlanCache {
 public:
  // The probes of the held plan `key` for this run, made empty on its first run.
  Probes& probes_for(const void* key) {
    std::unique_ptr<Probes>& slot = entries_[key];
    if (!slot) slot = std::make_unique<Probes>();
    return *slot;
  }

  // The plan kept for the expression whose planned part is at `key`, made for rows of `names`,
  // or null.
  const PlanOp* made(const void* key, const ScopeSet& names) const {
    auto it = made_.find(key);
    if (it == made_.end()) return nullptr;
    for (const auto& kept : it->second) {
      if (kept->first == names) return &kept->second;
    }
    return nullptr;
  }
  // Keeps `plan`, made for that expression and rows of `names`, for the rest of the run.
  const PlanOp& keep(const void* key, ScopeSet names, PlanOp plan) {
    auto& kept = made_[key];
    kept.push_back(
        std::make_unique<std::pair<ScopeSet, PlanOp>>(std::move(names), std::move(plan)));
    return kept.back()->second;
  }

  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<const void*, std::unique_ptr<Probes>> entries_;
  std::unordered_map<const void*, std::vector<std::unique_ptr<std::pair<ScopeSet, PlanOp>>>> made_;
};

}  // namespace tessaryn::cypher
