// Row estimates: Scan reads its label's counter (1000 when there is none), the other operators
// scale their children's estimates by fixed factors.
#include "cypher/planner/estimate.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "stats.h"

namespace tessaryn::cypher {

namespace {

constexpr double kUnknownLabelRows = 1000;
constexpr double kFullTextRows = 10;
constexpr double kExpandFactor = 5;
constexpr double kFilterSelectivity = 0.3;
constexpr double kHalf = 0.5;
constexpr double kUnwindFactor = 3;

}  // namespace

double RowEstimator::scan_rows(const std::string& label) {
  auto found = label_rows_.find(label);
  if (found != label_rows_.end()) return found->second;
  auto count = get_label_count(conn_, label);
  const double rows = count && *count != 0 ? static_cast<double>(*count) : kUnknownLabelRows;
  label_rows_.emplace(label, rows);
  return rows;
}

double RowEstimator::of(const PlanOp& op) const {
  auto found = estimates_.find(&op);
  TESSARYN_CHECK(found != estimates_.end(), "row estimate of an operator not estimated");
  return found->second;
}

// The estimate of `op` from its children's, which are known.
double RowEstimator::own_estimate(const PlanOp& op) const {
  return std::visit(
      [this](const auto& o) -> double {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, FullTextLookupOp>) {
          return kFullTextRows;
        } else if constexpr (std::is_same_v<O, ExpandOp>) {
          return kExpandFactor * of(*o.input);
        } else if constexpr (std::is_same_v<O, CrossProductOp>) {
          return of(*o.left) * of(*o.right);
        } else if constexpr (std::is_same_v<O, CorrelatedJoinOp>) {
          // The right side that runs, with the join's test moved into it where it is.
          return of(*o.left) * of(o.tested_right ? *o.tested_right->plan : *o.right);
        } else if constexpr (std::is_same_v<O, FilterOp>) {
          return kFilterSelectivity * of(*o.input);
        } else if constexpr (std::is_same_v<O, ProjectOp> || std::is_same_v<O, SortOp> ||
                             std::is_same_v<O, MaterializePathOp>) {
          return of(*o.input);
        } else if constexpr (std::is_same_v<O, AggregateOp>) {
          return o.group_keys.empty() ? 1.0 : std::max(kHalf * of(*o.input), 1.0);
        } else if constexpr (std::is_same_v<O, DistinctOp>) {
          return kHalf * of(*o.input);
        } else if constexpr (std::is_same_v<O, SkipOp>) {
          return std::max(of(*o.input) - static_cast<double>(o.count), 0.0);
        } else if constexpr (std::is_same_v<O, LimitOp>) {
          return std::min(of(*o.input), static_cast<double>(o.count));
        } else if constexpr (std::is_same_v<O, LeftOuterJoinOp>) {
          return of(*o.left);
        } else if constexpr (std::is_same_v<O, UnwindOp>) {
          return kUnwindFactor * of(*o.input);
        } else if constexpr (std::is_same_v<O, ShortestPathOp>) {
          return o.all ? 2 * of(*o.input) : of(*o.input);
        } else if constexpr (std::is_same_v<O, UnionOp>) {
          double sum = 0;
          for (const PlanOp& branch : o.branches) sum += of(branch);
          return sum;
        } else {
          // SingleRow, EmptyRow, the lookups, Call, the write and index operators; a Scan's
          // estimate is filled in before its parent asks.
          return 1.0;
        }
      },
      static_cast<const PlanOpVariant&>(op));
}

double RowEstimator::estimate(const PlanOp& root) {
  // Post-order without recursion: an operator is estimated when popped the second time.
  std::vector<std::pair<const PlanOp*, bool>> stack{{&root, false}};
  while (!stack.empty()) {
    auto [op, children_done] = stack.back();
    stack.pop_back();
    if (estimates_.contains(op)) continue;
    if (!children_done) {
      stack.emplace_back(op, true);
      op->for_each_child(
          [this, &stack](const PlanOp& child) { stack.emplace_back(&child, false); });
      continue;
    }
    const auto* scan = op->as<ScanOp>();
    estimates_.emplace(op, scan != nullptr ? scan_rows(scan->label) : own_estimate(*op));
  }
  return of(root);
}

double estimate_rows(sqlite::Connection& conn, const PlanOp& op) {
  return RowEstimator(conn).estimate(op);
}

}  // namespace tessaryn::cypher
