// Row estimates of plans: a fixed table of factors over the operator tree, fed by the per-label
// node counters.
#pragma once

#include <map>
#include <string>
#include <unordered_map>

#include "cypher/planner/plan.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// Estimates every operator of one plan once, children before parents, without recursion. Each
// label's counter is read once per estimator; a failed read counts as no counter (1000 rows).
class RowEstimator {
 public:
  explicit RowEstimator(sqlite::Connection& conn) : conn_(conn) {}

  // The estimate of `root`, after which `of` answers for every operator below it.
  double estimate(const PlanOp& root);
  double of(const PlanOp& op) const;

 private:
  double scan_rows(const std::string& label);
  double own_estimate(const PlanOp& op) const;

  sqlite::Connection& conn_;
  std::map<std::string, double, std::less<>> label_rows_;
  std::unordered_map<const PlanOp*, double> estimates_;
};

// The estimated number of rows `op` yields; never fails.
double estimate_rows(sqlite::Connection& conn, const PlanOp& op);

}  // namespace tessaryn::cypher
