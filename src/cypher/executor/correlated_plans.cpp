// The plan of one pattern is a chain, as the planner builds it from the first node: a scan, one
// Expand per relationship, the Filters that test each node and relationship where it is bound,
// and a named path on top. Started from a later node, it is built again: that node read by its id,
// each hop before it taken against the pattern's order back to the first node, then the hops
// after it as they were. A Filter goes where the walk has bound every name of the pattern that it
// reads, and the scan's label becomes such a test of the first node; the named path, which reads
// its nodes and relationships by name, stays on top.
//
// A right side with moved conjuncts is a copy of it with a Filter over each operator where
// conjuncts land; over a label scan, those of the probe's form (`probe_keys`) make a Filter of
// their own right over the scan, the others one above it.
#include "cypher/executor/correlated_plans.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/executor/pushed_conjuncts.h"
#include "cypher/executor/read.h"
#include "cypher/executor/write_frame.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/probed_scans.h"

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
      // A hop from elsewhere than the last node bound is no chain of one pattern. A walk's tests
      // read names bound before it, which a walk started from its far end has not bound.
      if (expand->src != end || expand->reversed || !expand->walk_tests.empty()) {
        return std::nullopt;
      }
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
  // of: it must be the last one walked.
  const std::size_t last = start == hops ? 1 : hops;
  for (std::size_t i = 1; i <= hops; ++i) {
    if (layers.hops[i - 1]->distinct_ends && i != last) return std::nullopt;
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

// Whether the outer row leaves the node variable free: it has no column of it.
bool leaves_free(const RowLookup& outer, std::string_view variable) {
  return !bound_entity(outer, variable).has_value();
}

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
      const bool probe_form = scan != nullptr && probe_keys(*conjunct, scan->variable).has_value();
      (probe_form ? probed : others).push_back(conjunct);
    }
    const auto* own = parent != nullptr ? parent->as<FilterOp>() : nullptr;
    if (scan != nullptr && own != nullptr &&
        probe_keys(own->predicate, scan->variable).has_value()) {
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

struct CorrelatedPlans::Chain {
  std::optional<Layers> layers;
  // The pattern started from each later node, once made; none where it must not start there.
  std::vector<std::optional<PlanOp>> started;
  std::vector<bool> made;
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
    if (found->second->pushed) {
      found->second->plan = with_tests(right, *found->second->pushed);
      // Its scans under moved tests are probed as the planner probes a join's right side; the
      // left rows of one join bind the same names.
      mark_probed_scans(
          conn, *found->second->plan,
          [&left](std::string_view name) { return bound_entity(left, name).has_value(); }, true,
          true);
    }
  }
  const Tested& made = *found->second;
  if (!made.plan || !made.pushed->hold_for(left, conn, params)) return nullptr;
  return &*made.plan;
}

const PlanOp& CorrelatedPlans::started(const PlanOp& op, const RowLookup& outer) {
  if (!op.is<ExpandOp>() && !op.is<FilterOp>() && !op.is<MaterializePathOp>()) return op;
  // Most patterns start from a node the row binds, or from no scan: nothing to look up or make.
  const PlanOp* leaf = &op;
  while (true) {
    if (const auto* expand = leaf->as<ExpandOp>()) {
      leaf = &*expand->input;
    } else if (const auto* filter = leaf->as<FilterOp>()) {
      leaf = &*filter->input;
    } else if (const auto* path = leaf->as<MaterializePathOp>()) {
      leaf = &*path->input;
    } else {
      break;
    }
  }
  const auto* scan = leaf->as<ScanOp>();
  if (scan == nullptr || !leaves_free(outer, scan->variable)) return op;
  auto [found, added] = chains_.try_emplace(&op);
  if (added) {
    found->second = std::make_unique<Chain>();
    found->second->layers = layers_of(op);
    if (found->second->layers) {
      const std::size_t hops = found->second->layers->hops.size();
      found->second->started.resize(hops + 1);
      found->second->made.resize(hops + 1);
    }
  }
  Chain& chain = *found->second;
  if (!chain.layers || !leaves_free(outer, chain.layers->leaf->variable)) return op;
  for (std::size_t s = 1; s <= chain.layers->hops.size(); ++s) {
    if (leaves_free(outer, chain.layers->hops[s - 1]->dst)) continue;
    if (!chain.made[s]) {
      chain.started[s] = started_at(*chain.layers, s);
      chain.made[s] = true;
    }
    return chain.started[s] ? *chain.started[s] : op;
  }
  return op;
}

}  // namespace tessaryn::cypher
