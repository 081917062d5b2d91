// The sub-plans of one statement run's pattern expressions (pattern predicates, EXISTS and
// pattern comprehensions). A sub-plan depends on its expression, and an EXISTS subquery's also
// on the names of the row, never on its values, so it is made on the expression's first
// evaluation and serves every later one of the run (for rows of the same names).
//
// Entries are keyed by the address of the expression's part that was planned. The expressions
// evaluated in a run belong to its plan or to sub-plans kept here, which all outlive the run,
// so an address names one expression for the whole run; each entry still keeps what it was
// made from, and the evaluator checks it before using the plan (an expression freed and another
// made at its address is planned afresh, and its entry replaces the stale one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "cypher/executor/correlated_probe.h"
#include "cypher/planner/plan.h"

namespace tessaryn::cypher {

class SubPlanCache {
 public:
  // A plan with what it was made from, which the derived entry holds, and the probes of its
  // label scans, which its runs for the rows of the statement run share (as a join's runs for its
  // left rows do), so that a probe reads its label or prepares its index once.
  struct Entry {
    explicit Entry(PlanOp p) : plan(std::move(p)) {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    virtual ~Entry() = default;
    PlanOp plan;
    mutable Probes probes;
  };

  // The entry under `key`, or nullptr.
  const Entry* find(const void* key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.get();
  }
  // Keeps `entry` under `key`, in place of any entry there (whose plan no evaluation uses any
  // more: the expression it was made for is gone). Entries never move while they are kept.
  const Entry& put(const void* key, std::unique_ptr<Entry> entry) {
    ++plans_made_;
    std::unique_ptr<Entry>& slot = entries_[key];
    slot = std::move(entry);
    return *slot;
  }

  std::size_t size() const { return entries_.size(); }
  // Entries put over the cache's life, replacements included.
  std::uint64_t plans_made() const { return plans_made_; }

 private:
  std::unordered_map<const void*, std::unique_ptr<Entry>> entries_;
  std::uint64_t plans_made_ = 0;
};

}  // namespace tessaryn::cypher
