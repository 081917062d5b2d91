// The rewrites of a finished plan: LIMIT bounds pushed into variable-length expansions, id tests
// turned into id lookups of the scans they pin, and variable-length expansions whose rows matter
// only as a set of ends told so. Each walks the tree without recursion, and checks that what it
// replaces binds the names it did.
#include "cypher/planner/rewrites.h"

#include <algorithm>
#include <span>
#include <unordered_map>
#include <vector>

#include "cypher/planner/pattern.h"
#include "cypher/planner/plan_walk.h"
#include "cypher/planner/predicates.h"
#include "cypher/planner/pushed_conjuncts.h"
#include "cypher/planner/row_names.h"

namespace tessaryn::cypher {

namespace {

bool scans(const PlanOp& op, std::string_view variable) {
  const auto* scan = op.as<ScanOp>();
  return scan != nullptr && scan->variable == variable;
}

bool looks_up(const PlanOp& op, std::string_view variable) {
  const auto* lookup = op.as<IndexLookupOp>();
  return lookup != nullptr && lookup->variable == variable;
}

// Where an IdLookup may take the place of the scan of the variable of `test`, a conjunct of
// `filter`: the scan, or the index lookup of its keys, which then tests them on the node the id
// names, with the labels of the variable that the Filters right above it test (the IdLookup's
// other labels).
struct IdPlace {
  PlanOp* op;
  std::vector<std::string> labels;
  // Where the lookup raises a failure of the id expression itself: the Filters between, the
  // lowest first, whose tests the scan of the node would make with the Filter's.
  std::optional<std::vector<const FilterOp*>> between;
};

// Adds to `labels` those that `filter` tests `variable` for.
void add_tested_labels(const FilterOp& filter, std::string_view variable,
                       std::vector<std::string>& labels) {
  for (const Expr* conjunct : collect_conjuncts(filter.predicate)) {
    if (const auto label = tested_label(*conjunct, variable)) labels.emplace_back(*label);
  }
}

// The place of `test` (above); none where there is none. Below the Filter through Filters that
// test the variable alone (its labels, its pattern's map), or as the right side of a join that is
// the Filter's input, the scan's rows meet the Filter with the tests of the variable alone, which
// its keys' scan would make in one Filter after its labels: there the lookup raises a failure of
// the id expression where that scan would meet it (`fail_where_scan_meets_key`). Deeper, through
// hops, named paths, either side of a cross product or a join, and the left side of OPTIONAL
// MATCH's join, other operators come between: there an id expression is looked up that reads only
// names the outer row binds or the left side of a join it is on the right of, and one that fails
// finds the nodes of the scan, for the Filter to fail on the first row that reaches it
// (`IdLookupOp::tested_past_rows`).
std::optional<IdPlace> id_scan(FilterOp& filter, const IdTest& test) {
  PlanOp& input = *filter.input;
  std::vector<std::string> labels;
  std::vector<const FilterOp*> between;
  const auto own = [&test](const Expr& e) {
    return reads_only_named_columns(
        e, [&test](std::string_view name) { return name == test.variable; });
  };
  for (PlanOp* op = &input;;) {
    if (scans(*op, test.variable) || looks_up(*op, test.variable)) {
      std::reverse(between.begin(), between.end());
      return IdPlace{op, std::move(labels), std::move(between)};
    }
    auto* below = op->as<FilterOp>();
    if (below == nullptr || !own(below->predicate)) break;
    add_tested_labels(*below, test.variable, labels);
    between.push_back(below);
    op = &*below->input;
  }
  if (auto* join = input.as<CorrelatedJoinOp>();
      join != nullptr && scans(*join->right, test.variable)) {
    return IdPlace{&*join->right, {}, std::vector<const FilterOp*>()};
  }
  // The names the value reads of the rows below the Filter; the others are the outer row's.
  const ScopeSet below = row_names(input);
  ScopeSet needed;
  const bool named = reads_only_named_columns(*test.value, [&](std::string_view name) {
    if (const auto found = below.find(name); found != below.end()) needed.insert(*found);
    return true;
  });
  if (!named) return std::nullopt;
  // Each operator, with the names that the left rows of the joins above it bind, and the labels
  // that the Filters right above it test.
  struct Step {
    PlanOp* op;
    ScopeSet seen;
    std::vector<std::string> labels;
  };
  std::vector<Step> stack;
  stack.push_back(Step{&input, {}, {}});
  while (!stack.empty()) {
    auto [op, seen, tested] = std::move(stack.back());
    stack.pop_back();
    if (scans(*op, test.variable) || looks_up(*op, test.variable)) {
      // The first scan of the variable binds it: one on a right side only checks the left's.
      const bool visible = std::includes(seen.begin(), seen.end(), needed.begin(), needed.end());
      if (!visible) return std::nullopt;
      return IdPlace{op, std::move(tested), std::nullopt};
    }
    if (auto* expand = op->as<ExpandOp>()) {
      stack.push_back(Step{&*expand->input, std::move(seen), {}});
    } else if (auto* inner = op->as<FilterOp>()) {
      add_tested_labels(*inner, test.variable, tested);
      stack.push_back(Step{&*inner->input, std::move(seen), std::move(tested)});
    } else if (auto* path = op->as<MaterializePathOp>()) {
      stack.push_back(Step{&*path->input, std::move(seen), {}});
    } else if (auto* cross = op->as<CrossProductOp>()) {
      stack.push_back(Step{&*cross->right, seen, {}});
      stack.push_back(Step{&*cross->left, std::move(seen), {}});
    } else if (auto* join = op->as<CorrelatedJoinOp>()) {
      ScopeSet right = seen;
      add_row_names(*join->left, right);
      stack.push_back(Step{&*join->right, std::move(right), {}});
      stack.push_back(Step{&*join->left, std::move(seen), {}});
    } else if (auto* optional = op->as<LeftOuterJoinOp>()) {
      stack.push_back(Step{&*optional->left, std::move(seen), {}});
    }
  }
  return std::nullopt;
}

// Whether `e` may read the relationship list `list`: names it, or is `*`.
bool reads_list(const Expr& e, std::string_view list) {
  return e.is<StarExpr>() || expr_uses_variable(e, list);
}

// Whether a later hop `hop` cannot take a relationship of `walk`: both name their types, and
// none in common.
bool types_apart(const ExpandOp& walk, const ExpandOp& hop) {
  if (walk.rel_types.empty() || hop.rel_types.empty()) return false;
  return std::none_of(hop.rel_types.begin(), hop.rel_types.end(), [&](const std::string& t) {
    return std::find(walk.rel_types.begin(), walk.rel_types.end(), t) != walk.rel_types.end();
  });
}

using Parents = std::unordered_map<const PlanOp*, const PlanOp*>;

// Whether aggregate `item` gives the same over a group's rows as over those rows each taken once:
// a DISTINCT aggregate, or min or max, whose result depends only on which values there are. Of
// rows that differ only in a relationship list nothing reads, one per end then stands for all.
// min and max count so only where no later rewrite may start the walk's pattern from a node
// bound outside it (`restartable`: a join's right side, a sub-plan run per row): a walk that
// visits each node once must be walked last, so such a pattern would start from its scan, and
// search from each node found there, where it lists the paths from the one bound node instead.
// DISTINCT aggregates keep that trade as they always made it.
bool gives_the_same_once(const AggregateItem& item, bool restartable) {
  return item.distinct || (!restartable && (item.kind == AggregateFunction::Min ||
                                            item.kind == AggregateFunction::Max));
}

// Whether the rows of the variable-length `expand` (at `op`) matter only as a set: every operator
// above keeps the rows' multiplicity out of what it gives (a filter, projection, sort or unwind
// acts on each row alone, a later hop or join on each row with others' rows) until one drops it,
// DISTINCT over projected rows or an aggregation of aggregates that give the same over each row
// once (`gives_the_same_once`), or the rows reach a root that only tests whether there are any
// (`existence`). Nothing on the way may read the relationship list: no expression names it, and
// while the rows hold it (until a projection) no DISTINCT compares it, no later hop or join tests
// relationships against it. A named path built over the list stands for it as well; when nothing
// reads it, it is added to `unread_paths`, the path-building steps that the walk's ends make
// pointless.
bool only_ends_matter(const PlanOp* op, const ExpandOp& expand, const Parents& parent,
                      bool existence, const OuterBinds* outer, bool per_row,
                      std::vector<const PlanOp*>& unread_paths) {
  const std::string_view list = expand.rel_variable ? std::string_view(*expand.rel_variable) : "";
  bool restartable = per_row;     // the walk's pattern may be started from a node bound outside it
  bool projected = list.empty();  // the rows no longer hold the list
  // The list and the paths built over it.
  std::vector<std::string_view> names{list};
  const std::size_t paths_before = unread_paths.size();
  auto reads = [&](const Expr& e) {
    return !projected && std::any_of(names.begin(), names.end(),
                                     [&](std::string_view name) { return reads_list(e, name); });
  };
  auto ends_matter = [&](bool yes) {
    if (!yes) unread_paths.resize(paths_before);
    return yes;
  };
  for (const PlanOp* above = parent.at(op); above != nullptr;
       op = above, above = parent.at(above)) {
    if (const auto* f = above->as<FilterOp>()) {
      if (reads(f->predicate)) return ends_matter(false);
    } else if (const auto* p = above->as<ProjectOp>()) {
      for (const ReturnItem& item : p->items) {
        if (reads(item.expr)) return ends_matter(false);
      }
      projected = true;
    } else if (const auto* sort = above->as<SortOp>()) {
      for (const SortItem& item : sort->items) {
        if (reads(item.expr)) return ends_matter(false);
      }
    } else if (const auto* u = above->as<UnwindOp>()) {
      if (reads(u->expr)) return ends_matter(false);
    } else if (const auto* m = above->as<MaterializePathOp>()) {
      // A path over the list is one more name for it; a path over other names reads none of it.
      const auto& lists = m->rel_variables;
      if (!projected && std::find(lists.begin(), lists.end(), list) != lists.end()) {
        names.push_back(m->path_variable);
        unread_paths.push_back(above);
      }
    } else if (above->is<DistinctOp>()) {
      return ends_matter(projected);
    } else if (const auto* a = above->as<AggregateOp>()) {
      for (const Expr& key : a->group_keys) {
        if (reads(key)) return ends_matter(false);
      }
      for (const AggregateItem& item : a->aggregates) {
        if (!gives_the_same_once(item, restartable) || reads(item.arg) ||
            (item.second_arg && reads(*item.second_arg))) {
          return ends_matter(false);
        }
      }
      return true;
    } else if (const auto* hop = above->as<ExpandOp>()) {
      // A later hop keeps clear of the relationships the rows hold: of types the walk does not
      // take, and reading no list, it cannot meet them.
      if (!projected) {
        if (!types_apart(expand, *hop)) return ends_matter(false);
        for (const auto& [key, value] : hop->rel_properties.entries) {
          if (reads(value)) return ends_matter(false);
        }
        for (const WalkTest& test : hop->walk_tests) {
          if (reads(test.test)) return ends_matter(false);
        }
      }
    } else if (const auto* c = above->as<CorrelatedJoinOp>()) {
      // A right side sees the left row; the join compares the two sides' relationships.
      if (!projected && (&*c->left == op || c->check_rel_uniqueness)) return ends_matter(false);
      restartable = restartable || &*c->right == op;
    } else if (const auto* x = above->as<CrossProductOp>()) {
      if (!projected && (&*x->left == op || x->check_rel_uniqueness)) return ends_matter(false);
    } else if (const auto* o = above->as<LeftOuterJoinOp>()) {
      if (!projected && (&*o->left == op || (o->predicate && reads(*o->predicate)))) {
        return ends_matter(false);
      }
      restartable = restartable || &*o->right == op;
    } else {
      return ends_matter(false);
    }
  }
  // The test of a pattern predicate compares the rows' variables with the outer row's: a list
  // or path of a name the outer row may bind must not be left out.
  const auto unbound = [outer](std::string_view name) {
    return is_generated_name(name) || (outer != nullptr && !(*outer)(name));
  };
  return ends_matter(existence && (projected || std::all_of(names.begin(), names.end(), unbound)));
}

}  // namespace

void mark_distinct_ends(PlanOp& root, bool existence, const OuterBinds* outer, bool per_row) {
  Parents parent{{&root, nullptr}};
  std::vector<PlanOp*> expansions;
  walk_plan_top_down(root, [&](PlanOp& op) {
    if (const auto* e = op.as<ExpandOp>(); e != nullptr && e->var_length) expansions.push_back(&op);
    op.for_each_child([&](PlanOp& child) { parent.emplace(&child, &op); });
  });
  std::vector<const PlanOp*> unread_paths;
  for (PlanOp* op : expansions) {
    auto& expand = *op->as<ExpandOp>();
    // Past one hop the ends are not the nodes within a distance; a LIMIT takes rows, not ends.
    // The search of the ends asks the walk tests only of tests that cannot fail.
    std::vector<ParameterNeed> needs;
    expand.distinct_ends =
        expand.min_hops <= 1 && !expand.row_limit && walk_tests_cannot_fail(expand, needs) &&
        only_ends_matter(op, expand, parent, existence, outer, per_row, unread_paths);
    expand.distinct_ends_parameters = expand.distinct_ends ? std::move(needs) : decltype(needs)();
  }
  if (unread_paths.empty()) return;
  // A marked walk binds no relationship list to build its paths from, and nothing reads them:
  // their steps go. Lower ones first, so that a step's input taking its place moves no step
  // still to go.
  walk_plan_bottom_up(root, [&unread_paths](PlanOp& op) {
    if (std::find(unread_paths.begin(), unread_paths.end(), &op) == unread_paths.end()) return;
    const auto& path = *op.as<MaterializePathOp>();
    const ScopeSet held = row_names(op);
    const std::string dropped[] = {path.path_variable};
    PlanOp kept = std::move(*path.input);
    op = std::move(kept);
    check_keeps_row_names(held, op, "the paths of walks that find each end once", dropped);
  });
}

void push_limit_into_expand(PlanOp& root) {
  walk_plan_top_down(root, [](PlanOp& op) {
    auto* limit = op.as<LimitOp>();
    if (limit == nullptr) return;
    PlanOp* below = &*limit->input;
    while (auto* project = below->as<ProjectOp>()) below = &*project->input;
    auto* expand = below->as<ExpandOp>();
    if (expand == nullptr || !expand->var_length) return;
    expand->row_limit =
        expand->row_limit ? std::min(*expand->row_limit, limit->count) : limit->count;
  });
}

void rewrite_id_lookups(PlanOp& root) {
  // Children before parents; a replaced operator's children were rewritten already.
  walk_plan_bottom_up(root, [](PlanOp& op) {
    auto* filter = op.as<FilterOp>();
    if (filter == nullptr) return;
    const std::vector<const Expr*> conjuncts = collect_conjuncts(filter->predicate);
    std::optional<ScopeSet> held;
    std::vector<PlanOp> lookups;
    std::vector<PlanOp*> places;
    std::vector<const Expr*> kept;
    for (const Expr* conjunct : conjuncts) {
      const std::optional<IdTest> test = find_id_test(*conjunct);
      std::optional<IdPlace> found;
      if (test && !expr_uses_variable(*test->value, test->variable)) {
        found = id_scan(*filter, *test);
        // A second test of one variable finds its scan taken.
        if (found && std::find(places.begin(), places.end(), found->op) != places.end()) {
          found.reset();
        }
      }
      if (!found) {
        kept.push_back(conjunct);
        continue;
      }
      if (!held) held = row_names(op);
      PlanOp* place = found->op;
      std::vector<std::string>& labels = found->labels;
      if (const auto* lookup = place->as<IndexLookupOp>()) {
        // The id drives: the lookup's keys are tested on the node it names, which carries the
        // lookup's other labels.
        labels.insert(labels.end(), lookup->other_labels.begin(), lookup->other_labels.end());
        PlanOp tested = scan_of(*lookup);
        *place = std::move(tested);
        while (auto* key_test = place->as<FilterOp>()) place = &*key_test->input;
      }
      const auto& scan = *place->as<ScanOp>();
      IdLookupOp lookup{scan.variable, *test->value, {}, scan.label, test->in_list};
      if (found->between) {
        // The scan's test of the node: the Filters' between, then this one's, the id's among it.
        std::vector<const Expr*> tests;
        for (const FilterOp* below : *found->between) {
          const std::vector<const Expr*> own = collect_conjuncts(below->predicate);
          tests.insert(tests.end(), own.begin(), own.end());
        }
        tests.insert(tests.end(), conjuncts.begin(), conjuncts.end());
        lookup.scan_test = combine_conjunct_refs(*tests.front(), std::span(tests).subspan(1));
      } else {
        lookup.tested_past_rows = true;
        // A value that fails finds the scan's nodes: the Filter tests the id, and fails, on the
        // first row they make that reaches it.
        if (!test->in_list && may_fail(*test->value, *filter->input)) kept.push_back(conjunct);
      }
      std::sort(labels.begin(), labels.end());
      labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
      lookup.other_labels = std::move(labels);
      lookups.emplace_back(std::move(lookup));
      places.push_back(place);
      // The `IN` test decides the nodes of a value that is not a list.
      if (test->in_list) kept.push_back(conjunct);
    }
    if (places.empty()) return;
    for (std::size_t i = 0; i < places.size(); ++i) *places[i] = std::move(lookups[i]);
    if (kept.empty()) {
      PlanOp input = std::move(*filter->input);  // taken out before the Filter is replaced
      op = std::move(input);
    } else if (kept.size() < conjuncts.size()) {
      filter->predicate = combine_conjunct_refs(*kept.front(), std::span(kept).subspan(1));
    }
    check_keeps_row_names(*held, op, "the id lookups");
  });
}

}  // namespace tessaryn::cypher
