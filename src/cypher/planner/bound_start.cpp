// The start of a sub-plan's patterns from the nodes its outer row binds, chosen by name.
//
// The plan of one pattern is a chain, as the pattern planner builds it from the first node: a
// scan, one Expand per relationship, the Filters that test each node and relationship where it is
// bound, and a named path on top. Started from a later node, it is built again: that node read by
// its id, each hop before it taken against the pattern's order back to the first node, then the
// hops after it as they were. A Filter goes where the walk has bound every name of the pattern that
// it reads, and the scan's label becomes such a test of the first node; the named path, which reads
// its nodes and relationships by name, stays on top.
#include "cypher/planner/bound_start.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/planner/helpers.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/plan_walk.h"
#include "cypher/planner/probed_scans.h"
#include "cypher/planner/pushed_conjuncts.h"
#include "cypher/planner/rewrites.h"
#include "cypher/planner/row_names.h"
#include "cypher/planner/subquery.h"

namespace tessaryn::cypher {

namespace {

// The operators of a pattern's plan, bottom up.
struct Layers {
  const ScanOp* leaf = nullptr;
  std::vector<const ExpandOp*> hops;  // from the first node on
  // The Filters over the leaf (0) and over each hop (i), bottom first.
  std::vector<std::vector<const FilterOp*>> tests;
  // The named path, and the Filters over it, top first; they read the whole pattern.
  std::vector<const PlanOp*> top;
};

// The layers of the pattern's plan that `op` tops, when it is one of at least one hop over a scan.
std::optional<Layers> layers_of(const PlanOp& op) {
  std::vector<const PlanOp*> path;  // top first
  std::optional<std::size_t> named;
  const PlanOp* at = &op;
  while (true) {
    if (const auto* filter = at->as<FilterOp>()) {
      path.push_back(at);
      at = &*filter->input;
    } else if (const auto* materialize = at->as<MaterializePathOp>()) {
      if (named) return std::nullopt;
      named = path.size();
      path.push_back(at);
      at = &*materialize->input;
    } else if (const auto* expand = at->as<ExpandOp>()) {
      path.push_back(at);
      at = &*expand->input;
    } else {
      break;
    }
  }
  Layers layers;
  layers.leaf = at->as<ScanOp>();
  if (layers.leaf == nullptr) return std::nullopt;
  const std::size_t body = named ? *named + 1 : 0;
  layers.top.assign(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(body));
  layers.tests.emplace_back();
  std::string_view end = layers.leaf->variable;
  for (auto it = path.rbegin(); it != path.rend() - static_cast<std::ptrdiff_t>(body); ++it) {
    if (const auto* expand = (*it)->as<ExpandOp>()) {
      // A hop from elsewhere than the last node bound is no chain of one pattern.
      if (expand->src != end || expand->reversed) return std::nullopt;
      end = expand->dst;
      layers.hops.push_back(expand);
      layers.tests.emplace_back();
    } else {
      layers.tests.back().push_back((*it)->as<FilterOp>());
    }
  }
  if (layers.hops.empty()) return std::nullopt;
  return layers;
}

// A test waiting for the names it reads to be bound.
struct Test {
  Expr predicate;
  std::vector<std::string_view> names;  // the pattern's names it reads
  bool reads_unnamed = false;           // it reads more than named columns: it waits for all
};

// The pattern started from the node of hop `start` (1 for the first hop's far node); none when a
// test before that node reads a name of the pattern bound after the test, which started elsewhere
// it would read bound.
std::optional<PlanOp> started_at(const Layers& layers, std::size_t start) {
  const std::size_t hops = layers.hops.size();
  // Each name of the pattern and the first position (0 the first node, i hop i) that binds it.
  std::vector<std::pair<std::string_view, std::size_t>> positions;
  auto add = [&positions](std::string_view name, std::size_t position) {
    if (std::none_of(positions.begin(), positions.end(),
                     [name](const auto& p) { return p.first == name; })) {
      positions.emplace_back(name, position);
    }
  };
  add(layers.leaf->variable, 0);
  for (std::size_t i = 1; i <= hops; ++i) {
    add(layers.hops[i - 1]->dst, i);
    if (layers.hops[i - 1]->rel_variable) add(*layers.hops[i - 1]->rel_variable, i);
  }
  auto position_of = [&positions](std::string_view name) -> std::optional<std::size_t> {
    for (const auto& [known, position] : positions) {
      if (known == name) return position;
    }
    return std::nullopt;
  };
  const std::string_view first_bound = layers.hops[start - 1]->dst;
  // A walk that finds each end once keeps no relationships for the hops after it to stay clear
  // of: it must be the last one walked. One with hops of the pattern after it finds each end once
  // only because their types and its own are apart; walked before hops of the pattern it was not
  // checked against, it lists its paths instead.
  const std::size_t last = start == hops ? 1 : hops;
  if (layers.hops[hops - 1]->distinct_ends && hops != last) return std::nullopt;
  auto walked = [last](ExpandOp& hop, std::size_t i) {
    if (i != last) hop.distinct_ends = false;
  };

  // A walk's tests may read names bound before it, which a walk started from its far end has not
  // bound. Walked against the pattern's order it keeps them where they read nothing of the
  // pattern but their element and fail on no element: a path then passes them or not whichever
  // way it is walked, and holds no error for a test after the walk.
  for (std::size_t i = 1; i <= start; ++i) {
    const ExpandOp& hop = *layers.hops[i - 1];
    std::vector<ParameterNeed> needs;
    if (hop.walk_tests.empty()) continue;
    if (!walk_tests_cannot_fail(hop, needs) || !needs.empty()) return std::nullopt;
    for (const WalkTest& test : hop.walk_tests) {
      if (!reads_only_named_columns(test.test, [&](std::string_view name) {
            return name == test.variable || !position_of(name);
          })) {
        return std::nullopt;
      }
    }
  }

  // The tests of the first node and the hops up to `start`, in the plan's order.
  std::vector<Test> pending;
  if (!layers.leaf->label.empty()) {
    pending.push_back(
        Test{label_predicate(layers.leaf->variable, layers.leaf->label), {layers.leaf->variable}});
  }
  for (std::size_t i = 0; i <= start; ++i) {
    for (const FilterOp* filter : layers.tests[i]) {
      Test test{filter->predicate, {}};
      bool later = false;
      test.reads_unnamed = !reads_only_named_columns(filter->predicate, [&](std::string_view name) {
        const std::optional<std::size_t> position = position_of(name);
        if (!position) return true;  // the outer row's
        later = later || (*position > i && name != first_bound);
        if (std::find(test.names.begin(), test.names.end(), name) == test.names.end()) {
          test.names.push_back(name);
        }
        return true;
      });
      if (later) return std::nullopt;
      pending.push_back(std::move(test));
    }
  }

  std::vector<std::string_view> bound{first_bound};
  PlanOp plan = ScanOp{"", std::string(first_bound)};
  // Puts over the plan the tests whose names are bound (every one left, when `all`), in order.
  auto place = [&](bool all) {
    for (auto it = pending.begin(); it != pending.end();) {
      const bool ready =
          all || (!it->reads_unnamed &&
                  std::all_of(it->names.begin(), it->names.end(), [&bound](std::string_view n) {
                    return std::find(bound.begin(), bound.end(), n) != bound.end();
                  }));
      if (!ready) {
        ++it;
        continue;
      }
      plan = FilterOp{std::move(it->predicate), std::move(plan)};
      it = pending.erase(it);
    }
  };
  place(false);
  for (std::size_t i = start; i >= 1; --i) {
    const ExpandOp& hop = *layers.hops[i - 1];
    ExpandOp back = hop;
    back.input = std::move(plan);
    std::swap(back.src, back.dst);
    back.direction = reversed(hop.direction);
    back.reversed = true;
    back.row_limit.reset();
    walked(back, i);
    if (i == 1) {
      back.dst_reads = layers.leaf->reads;
      // The scan's label is now a test of the node, which reads its labels.
      if (!layers.leaf->label.empty()) back.dst_reads.labels = true;
    } else {
      back.dst_reads = layers.hops[i - 2]->dst_reads;
    }
    // The hops walked after this one keep from taking its relationship again.
    if (hops >= 2) back.rel_reads.identity = true;
    plan = std::move(back);
    bound.push_back(hop.src);
    if (hop.rel_variable) bound.push_back(*hop.rel_variable);
    place(false);
  }
  place(true);
  for (std::size_t i = start + 1; i <= hops; ++i) {
    ExpandOp next = *layers.hops[i - 1];
    walked(next, i);
    next.input = std::move(plan);
    plan = std::move(next);
    for (const FilterOp* filter : layers.tests[i])
      plan = FilterOp{filter->predicate, std::move(plan)};
  }
  for (auto it = layers.top.rbegin(); it != layers.top.rend(); ++it) {
    if (const auto* filter = (*it)->as<FilterOp>()) {
      plan = FilterOp{filter->predicate, std::move(plan)};
    } else {
      const auto& path = *(*it)->as<MaterializePathOp>();
      plan = MaterializePathOp{path.path_variable, path.node_variables, path.rel_variables,
                               std::move(plan)};
    }
  }
  return plan;
}

// The leaf of the chain of hops, Filters and a named path that `op` (a PlanOp, const or not)
// tops.
template <class Op>
Op* chain_leaf(Op& op) {
  Op* at = &op;
  while (true) {
    if (auto* filter = at->template as<FilterOp>()) {
      at = &*filter->input;
    } else if (auto* path = at->template as<MaterializePathOp>()) {
      at = &*path->input;
    } else if (auto* expand = at->template as<ExpandOp>()) {
      at = &*expand->input;
    } else {
      return at;
    }
  }
}

Expr key_expr(const IndexKeyValue& key) {
  if (const auto* parameter = std::get_if<IndexKeyParameter>(&key)) {
    return Expr(ParameterExpr{parameter->name});
  }
  if (const auto* computed = std::get_if<IndexKeyValue::Computed>(&key)) return *computed;
  return Expr(LiteralExpr{std::get<LiteralValue>(key)});
}

}  // namespace

PlanOp scan_of(const IndexLookupOp& lookup) {
  ScanOp scan{lookup.label, lookup.variable, lookup.reads};
  if (!scan.reads.whole) {
    std::vector<std::string>& read = scan.reads.properties;
    for (const auto& key : lookup.keys) read.push_back(key.first);
    std::sort(read.begin(), read.end());
    read.erase(std::unique(read.begin(), read.end()), read.end());
  }
  PlanOp plan = std::move(scan);
  for (const auto& [property, value] : lookup.keys) {
    // A computed key's equality is tested above the lookup already, where the rows meet it.
    if (value.computed()) continue;
    plan = FilterOp{property_equality(lookup.variable, property, key_expr(value)),
                    box_plan_op(std::move(plan))};
  }
  if (lookup.residual) plan = FilterOp{*lookup.residual, box_plan_op(std::move(plan))};
  return plan;
}

namespace {

// `op` started from the first later node of its pattern that the outer row binds, where `op` tops
// the plan of one pattern whose first node, found by a scan, the outer row leaves free; none where
// it stays as it is.
//
// A first node found by an index lookup is found by its label's scan under the lookup's tests
// instead: the lookup looks up each key value (each element of an `IN` list), and the bound node
// is one node read by its id, never more work than one lookup.
std::optional<PlanOp> started(const PlanOp& op, const OuterBinds& outer) {
  if (!op.is<ExpandOp>() && !op.is<FilterOp>() && !op.is<MaterializePathOp>()) return std::nullopt;
  std::optional<PlanOp> scanned;
  if (const auto* lookup = chain_leaf(op)->as<IndexLookupOp>()) {
    scanned = op;
    *chain_leaf(*scanned) = scan_of(*lookup);
  }
  const std::optional<Layers> layers = layers_of(scanned ? *scanned : op);
  if (!layers || outer(layers->leaf->variable)) return std::nullopt;
  for (std::size_t s = 1; s <= layers->hops.size(); ++s) {
    if (outer(layers->hops[s - 1]->dst)) return started_at(*layers, s);
  }
  return std::nullopt;
}

// The rows a part of the plan runs once per: those of the left side of each join it is the right
// side of, within the outer row of the sub-plan, if any.
struct RunsFor {
  const OuterBinds* outer = nullptr;  // the sub-plan's outer row
  ScopeSet names;                     // the names of a join's left rows
  std::shared_ptr<const RunsFor> enclosing;

  bool binds(std::string_view name) const {
    for (const RunsFor* at = this; at != nullptr; at = at->enclosing.get()) {
      if (at->names.contains(name) || (at->outer != nullptr && (*at->outer)(name))) return true;
    }
    return false;
  }
};

// The right side of `op`, when it is a join that runs it per left row (where `op` itself runs per
// row, a cross product's too); null otherwise.
const PlanOp* right_run_per_row(const PlanOp& op, bool per_row) {
  if (const auto* join = op.as<CorrelatedJoinOp>()) return &*join->right;
  if (const auto* optional = op.as<LeftOuterJoinOp>()) return &*optional->right;
  if (const auto* cross = op.as<CrossProductOp>(); cross != nullptr && per_row) {
    return &*cross->right;
  }
  return nullptr;
}

}  // namespace

void start_from_bound_nodes(PlanOp& root, const OuterBinds* outer) {
  // The rows each operator runs per: none (not listed) where it runs once.
  std::unordered_map<const PlanOp*, std::shared_ptr<const RunsFor>> runs_for;
  if (outer != nullptr)
    runs_for.emplace(&root, std::make_shared<const RunsFor>(RunsFor{outer, {}, nullptr}));
  walk_plan_top_down(root, [&](PlanOp& op) {
    std::shared_ptr<const RunsFor> at;
    if (auto found = runs_for.find(&op); found != runs_for.end()) at = std::move(found->second);
    if (at != nullptr) {
      const auto binds = [&at](std::string_view name) { return at->binds(name); };
      if (std::optional<PlanOp> from_bound = started(op, OuterBinds(binds))) {
        const ScopeSet held = row_names(op);
        op = std::move(*from_bound);
        check_keeps_row_names(held, op, "the start from a bound node");
        return false;
      }
    }
    const PlanOp* right = right_run_per_row(op, at != nullptr);
    const PlanOp* left = nullptr;
    op.for_each_child([&](const PlanOp& child) {
      if (left == nullptr) left = &child;
      if (&child != right) {
        if (at != nullptr) runs_for.emplace(&child, at);
      } else {
        // Per row of the left side, the first child.
        runs_for.emplace(&child,
                         std::make_shared<const RunsFor>(RunsFor{nullptr, row_names(*left), at}));
      }
    });
    return true;
  });
}

namespace {

PlanOp filtered(PlanOp plan, const Expr* where) {
  if (where == nullptr) return plan;
  return FilterOp{*where, box_plan_op(std::move(plan))};
}

// The last steps of planning a statement, for a sub-plan run per row of `outer`'s names: its
// patterns started from their bound nodes, its joins' tested right sides, the scans they probe.
void finish_sub_plan(sqlite::Connection& conn, PlanOp& planned, const OuterBinds& outer) {
  run_sub_plan_conjuncts_last(planned);
  start_from_bound_nodes(planned, &outer);
  test_scan_keys_first(planned, outer);
  plan_tested_right_sides(planned);
  // The sub-plan runs once per outer row, as a join's right side does per left row.
  mark_probed_scans(conn, planned, outer, true, true);
}

}  // namespace

Result<PlanOp> plan_pattern_predicate(sqlite::Connection& conn, std::span<const Pattern> patterns,
                                      const Expr* where, const OuterBinds& outer) {
  TRY_ASSIGN(PlanOp planned,
             plan_match_patterns(conn, std::vector<Pattern>(patterns.begin(), patterns.end())));
  planned = filtered(std::move(planned), where);
  push_walk_tests(planned, &outer);
  // The predicate asks only whether a row agrees with the outer one.
  mark_distinct_ends(planned, true, &outer, true);
  finish_sub_plan(conn, planned, outer);
  return planned;
}

Result<PlanOp> plan_pattern_comprehension(sqlite::Connection& conn,
                                          const std::optional<std::string>& path_variable,
                                          const Pattern& pattern, const Expr* where,
                                          const OuterBinds& outer) {
  std::vector<Pattern> copy{pattern};
  if (path_variable) copy[0].path_variable = path_variable;
  TRY_ASSIGN(PlanOp planned, plan_match_patterns(conn, copy));
  planned = filtered(std::move(planned), where);
  push_walk_tests(planned, &outer);
  finish_sub_plan(conn, planned, outer);
  // The comprehension's list holds every row.
  mark_walks_read_whole(planned, true);
  return planned;
}

}  // namespace tessaryn::cypher
