// Which label scans a join runs once per left row under a test a probe answers, and how: the
// names the left rows bind (a scan of one of them reads the bound node, not its label), the keys
// of the test, and the index that serves them.
#include "cypher/planner/probed_scans.h"

#include <deque>
#include <unordered_set>
#include <utility>

#include "cypher/planner/helpers.h"
#include "cypher/planner/plan_walk.h"
#include "cypher/planner/predicates.h"
#include "cypher/planner/row_names.h"
#include "cypher/runtime/row.h"
#include "storage/index.h"

namespace tessaryn::cypher {

namespace {

// Whether `value`, evaluated once against a left row, gives what the scan's test gives it for
// every node: it reads no column of the scanned `variable` (even where a comprehension's own
// variable of the name hides it, which is only cautious), and only named columns. Its failures
// are then the same for every node too.
bool same_for_every_node(const Expr& value, std::string_view variable) {
  return reads_only_named_columns(
      value, [variable](std::string_view name) { return !names_column_of(name, variable); });
}

// The key of one conjunct, or none.
std::optional<ProbeKey> key_of(const Expr& conjunct, std::string_view variable) {
  const auto* binary = conjunct.as<BinaryOpExpr>();
  if (binary == nullptr) return std::nullopt;
  if (binary->op == BinaryOperator::In) {
    const auto* property = binary->left->as<PropertyExpr>();
    if (property == nullptr || property->variable != variable ||
        !same_for_every_node(*binary->right, variable)) {
      return std::nullopt;
    }
    return ProbeKey{property->key, &*binary->right, true};
  }
  if (binary->op != BinaryOperator::Eq) return std::nullopt;
  for (const auto& [own, value] :
       {std::pair(&*binary->left, &*binary->right), std::pair(&*binary->right, &*binary->left)}) {
    const auto* property = own->as<PropertyExpr>();
    if (property == nullptr || property->variable != variable) continue;
    if (!same_for_every_node(*value, variable)) continue;
    return ProbeKey{property->key, value};
  }
  return std::nullopt;
}

// The probe of `scan` under `test`, or none: the test is not of the form, or the scan's variable
// is bound where it runs (`binds`).
std::optional<ScanProbe> probe_of(sqlite::Connection& conn, const ScanOp& scan, const Expr& test,
                                  bool joins_test, FunctionRef<bool(std::string_view)> binds) {
  if (binds(scan.variable)) return std::nullopt;
  const std::optional<std::vector<ProbeKey>> keys = probe_keys(test, scan.variable);
  if (!keys) return std::nullopt;
  ScanProbe probe{joins_test};
  if (scan.label.empty()) return probe;
  // An unreadable catalogue counts as no index, as it does for a statement's lookup.
  const Result<std::vector<IndexInfo>> indexes = property_indexes_for_label(conn, scan.label);
  if (!indexes) return probe;
  // The statement's one ranking chooses, as for a key of the statement alone: every value here
  // is evaluated once per run, a computed key's way, so the index's spread decides.
  IndexKeyMap equalities;
  std::vector<std::string_view> in_properties;
  for (const ProbeKey& key : *keys) {
    if (key.in_list) {
      in_properties.push_back(key.property);
    } else {
      equalities.try_emplace(std::string(key.property), IndexKeyValue::Computed(*key.value));
    }
  }
  const std::optional<RankedIndex> ranked =
      rank_indexes(conn, scan.label, *indexes, equalities, in_properties);
  if (!ranked) return probe;
  const IndexChoice& choice = ranked->choice;
  probe.index_properties = choice.index->properties;
  probe.prefix = choice.prefix;
  probe.in_list = choice.in_list;
  probe.range_sql = index_range_sql(scan.label, probe.index_properties).value_or(std::string());
  return probe;
}

}  // namespace

std::optional<std::vector<ProbeKey>> probe_keys(const Expr& test, std::string_view variable) {
  std::vector<ProbeKey> keys;
  for (const Expr* conjunct : collect_conjuncts(test)) {
    std::optional<ProbeKey> key = key_of(*conjunct, variable);
    if (!key) return std::nullopt;
    keys.push_back(*key);
  }
  return keys;
}

void mark_probed_scans(sqlite::Connection& conn, PlanOp& root,
                       FunctionRef<bool(std::string_view)> outer_binds, bool correlated,
                       bool per_left_row) {
  // The names of each join's left side, which its right side runs per row of.
  std::unordered_set<const PlanOp*> lefts;
  walk_plan_top_down(root, [&lefts](const PlanOp& op) {
    if (op.is<CorrelatedJoinOp>() || op.is<LeftOuterJoinOp>() || op.is<CrossProductOp>()) {
      bool first = true;
      op.for_each_child([&](const PlanOp& child) {
        if (std::exchange(first, false)) lefts.insert(&child);
      });
    }
  });
  const auto is_left = [&lefts](const PlanOp& op) { return lefts.contains(&op); };
  const RowNames row_names(root, is_left);
  // The names bound where each part of the plan runs, besides the outer row's: none at the root,
  // and for a join's right side those of where the join runs and its left side's.
  std::deque<ScopeSet> bound{ScopeSet()};
  struct Place {
    PlanOp* op;
    const ScopeSet* bound;
    bool per_left_row;
    bool correlated;
    const Expr* join_test;  // the Filter right above a CorrelatedJoin
  };
  std::vector<Place> stack{
      {&root, &bound.front(), per_left_row, correlated || per_left_row, nullptr}};
  std::vector<PlanOp*> children;
  while (!stack.empty()) {
    const Place at = stack.back();
    stack.pop_back();
    PlanOp& op = *at.op;
    auto binds_at = [&outer_binds](const ScopeSet& names) {
      return [&outer_binds, &names](std::string_view name) {
        return names.contains(name) || outer_binds(name);
      };
    };
    if (auto* scan = op.as<ScanOp>()) {
      scan->probe.reset();
      continue;
    }
    if (auto* filter = op.as<FilterOp>()) {
      if (auto* scan = filter->input->as<ScanOp>()) {
        scan->probe = at.per_left_row
                          ? probe_of(conn, *scan, filter->predicate, false, binds_at(*at.bound))
                          : std::nullopt;
        continue;
      }
      if (filter->input->is<CorrelatedJoinOp>()) {
        stack.push_back(
            {&*filter->input, at.bound, at.per_left_row, at.correlated, &filter->predicate});
        continue;
      }
    }
    children.clear();
    op.for_each_child([&children](PlanOp& child) { children.push_back(&child); });
    // A cross product outside a sub-plan run for an outer row runs its right side once.
    const bool join = op.is<CorrelatedJoinOp>() || op.is<LeftOuterJoinOp>() ||
                      (op.is<CrossProductOp>() && at.correlated);
    if (!join) {
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        stack.push_back({*it, at.bound, at.per_left_row, at.correlated, nullptr});
      }
      continue;
    }
    // The test the join makes of each right row, which a probe of a right side that is a scan
    // answers: OPTIONAL MATCH's predicate, or the Filter right above a CorrelatedJoin.
    const Expr* test = at.join_test;
    if (const auto* optional = op.as<LeftOuterJoinOp>()) {
      test = optional->predicate ? &*optional->predicate : nullptr;
    } else if (op.is<CrossProductOp>()) {
      test = nullptr;
    }
    ScopeSet& right_bound = bound.emplace_back(*at.bound);
    const ScopeSet& left = row_names.of(*children.front());
    right_bound.insert(left.begin(), left.end());
    // The left side first, then the right side and any other side run per left row.
    for (std::size_t i = children.size(); i-- > 1;) {
      auto* scan = children[i]->as<ScanOp>();
      if (i == 1 && scan != nullptr && test != nullptr) {
        scan->probe = probe_of(conn, *scan, *test, true, binds_at(right_bound));
        continue;
      }
      stack.push_back({children[i], &right_bound, true, true, nullptr});
    }
    stack.push_back({children.front(), at.bound, at.per_left_row, at.correlated, nullptr});
  }
}

std::string probe_text(const ScanOp& scan) {
  if (!scan.probe) return {};
  const ScanProbe& probe = *scan.probe;
  const std::string label = scan.label.empty() ? "every node" : "the label";
  std::string out = " probed per left row";
  if (probe.index_properties.empty()) return out + " from " + label + " read once into a table";
  out += " by index (";
  for (std::size_t i = 0; i < probe.index_properties.size(); ++i) {
    if (i > 0) out += ", ";
    out += probe.index_properties[i];
  }
  static_assert(kProbeRunsPerLabelNode == 5, "the text says a fifth");
  out += "), " + label + " read once into a table once lookups pass a fifth of its nodes";
  // A prefix of the index finds the nodes by the label's nodes, not by the index, while some
  // node lacks a later property of it: the table serves instead.
  if (probe.prefix < probe.index_properties.size()) {
    out += " or where a node lacks ";
    for (std::size_t i = probe.prefix; i < probe.index_properties.size(); ++i) {
      if (i > probe.prefix) out += i + 1 == probe.index_properties.size() ? " or " : ", ";
      out += probe.index_properties[i];
    }
  }
  return out;
}

}  // namespace tessaryn::cypher
