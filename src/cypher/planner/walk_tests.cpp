// The rewrite that hands a Filter's quantifier over a variable-length walk's relationships (or its
// path's nodes) to the walk itself, which then tests each one as it takes it instead of making
// every path and leaving the Filter to drop those that fail.
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/functions.h"
#include "cypher/planner/bound_start.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/plan_walk.h"
#include "cypher/planner/predicates.h"
#include "cypher/planner/rewrites.h"
#include "cypher/planner/row_names.h"

namespace tessaryn::cypher {

namespace {

// What a Filter's rows are made of, down through the operators that hand every column of a row
// on unchanged and make each of their rows of one row from below (or one from each side): the
// walks whose rows all reach the Filter, with the names of the row each runs for (the left row
// of the joins whose right side holds it), the named paths, and how often each name is bound (by
// those operators, or by an operator below which the descent does not go, as its rows hold it).
struct Below {
  std::vector<std::pair<ExpandOp*, ScopeSet>> walks;
  std::vector<const MaterializePathOp*> paths;
  std::map<std::string, int, std::less<>> binders;
  // The names the outer row of a sub-plan binds (none: a statement's plan): bound before every
  // walk, and a list of one of them is the outer row's, which the walk checks.
  const OuterBinds* outer = nullptr;

  // The names bound before `walk` runs, but the outer row's: those of its input's rows and of
  // the row it runs for.
  ScopeSet before(const ExpandOp& walk) const {
    ScopeSet names = row_names(*walk.input);
    for (const auto& [found, joined] : walks) {
      if (found == &walk) names.insert(joined.begin(), joined.end());
    }
    return names;
  }
};

void count_binder(Below& below, std::string_view name) {
  auto it = below.binders.find(name);
  if (it == below.binders.end()) it = below.binders.emplace(std::string(name), 0).first;
  ++it->second;
}

// `reaching`: the walks found belong to rows that reach the Filter; false below the right side of
// an OPTIONAL MATCH, whose rows failing there give a row of Nulls instead. A join runs its right
// side for each left row, which that side's operators read behind their own rows; a cross
// product's right side runs on its own.
void descend(PlanOp& top, Below& below, bool reaching) {
  struct Entry {
    PlanOp* op;
    bool reach;
    ScopeSet outer;
  };
  std::vector<Entry> stack;
  stack.push_back(Entry{&top, reaching, {}});
  while (!stack.empty()) {
    auto [op, reach, outer] = std::move(stack.back());
    stack.pop_back();
    auto joined = [&](const PlanOp& left) {
      ScopeSet names = outer;
      add_row_names(left, names);
      return names;
    };
    if (auto* filter = op->as<FilterOp>()) {
      stack.push_back(Entry{&*filter->input, reach, std::move(outer)});
    } else if (auto* expand = op->as<ExpandOp>()) {
      count_binder(below, expand->dst);
      if (expand->rel_variable) count_binder(below, *expand->rel_variable);
      if (expand->var_length && reach) below.walks.emplace_back(expand, outer);
      stack.push_back(Entry{&*expand->input, reach, std::move(outer)});
    } else if (auto* path = op->as<MaterializePathOp>()) {
      count_binder(below, path->path_variable);
      if (reach) below.paths.push_back(path);
      stack.push_back(Entry{&*path->input, reach, std::move(outer)});
    } else if (auto* shortest = op->as<ShortestPathOp>()) {
      count_binder(below, shortest->path_variable);
      stack.push_back(Entry{&*shortest->input, reach, std::move(outer)});
    } else if (auto* cross = op->as<CrossProductOp>()) {
      stack.push_back(Entry{&*cross->left, reach, outer});
      stack.push_back(Entry{&*cross->right, reach, std::move(outer)});
    } else if (auto* join = op->as<CorrelatedJoinOp>()) {
      stack.push_back(Entry{&*join->right, reach, joined(*join->left)});
      stack.push_back(Entry{&*join->left, reach, std::move(outer)});
    } else if (auto* optional = op->as<LeftOuterJoinOp>()) {
      stack.push_back(Entry{&*optional->right, false, joined(*optional->left)});
      stack.push_back(Entry{&*optional->left, reach, std::move(outer)});
    } else if (const auto* scan = op->as<ScanOp>()) {
      count_binder(below, scan->variable);
    } else if (const auto* id = op->as<IdLookupOp>()) {
      count_binder(below, id->variable);
    } else if (const auto* index = op->as<IndexLookupOp>()) {
      count_binder(below, index->variable);
    } else if (const auto* text = op->as<FullTextLookupOp>()) {
      count_binder(below, text->variable);
    } else {
      // Any other operator ends the descent: its rows bind what it holds, once each.
      for (const std::string& name : row_names(*op)) count_binder(below, name);
    }
  }
}

// Whether `test` reads no name but `variable` and those bound before `walk`: no pattern,
// subquery, aggregate or rand(), whose values a test repeated for each relationship would not
// keep, and no scope of its own (whose variable would be taken for a name of the row).
bool reads_only(const Expr& test, std::string_view variable, const ExpandOp& walk,
                const Below& below) {
  const ScopeSet before = below.before(walk);
  auto known = [&](std::string_view name) {
    return name == variable || before.contains(name) ||
           (below.outer != nullptr && (*below.outer)(name));
  };
  return walk_expr(test, [&](const Expr& x, ExprChildren& children) {
    if (const auto* v = x.as<VariableExpr>()) return known(v->name);
    if (const auto* p = x.as<PropertyExpr>()) return known(p->variable);
    if (const auto* l = x.as<HasLabelExpr>()) return known(l->variable);
    if (x.is<LiteralExpr>() || x.is<ParameterExpr>()) return true;
    if (x.is<ListComprehensionExpr>() || x.is<QuantifierExpr>()) return false;
    if (const auto* call = x.as<FunctionCallExpr>()) {
      const std::optional<FunctionId> id = find_function(call->name);
      if (!id || *id == FunctionId::Rand || is_aggregate_function(*id)) return false;
    }
    // Every other kind that is not compound (a pattern, a subquery, `*`) is refused here.
    return push_operands(x, children);
  });
}

// The walk whose relationships (nodes, with `nodes`) the quantifier's list is, and whether its
// nodes are meant: `r` of a walk bound once, relationships(p) or nodes(p) of a path p bound once
// and made of that walk alone.
struct ListOf {
  ExpandOp* walk = nullptr;
  bool nodes = false;
};

std::optional<ListOf> list_of(const Expr& list, const Below& below) {
  auto once = [&](std::string_view name) {
    if (below.outer != nullptr && (*below.outer)(name)) return false;
    const auto it = below.binders.find(name);
    return it != below.binders.end() && it->second == 1;
  };
  auto walk_of = [&](std::string_view rel) -> ExpandOp* {
    for (const auto& [walk, outer] : below.walks) {
      if (walk->rel_variable == rel) return walk;
    }
    return nullptr;
  };
  if (const auto* v = list.as<VariableExpr>()) {
    if (!once(v->name)) return std::nullopt;
    if (ExpandOp* walk = walk_of(v->name)) return ListOf{walk, false};
    return std::nullopt;
  }
  const auto* call = list.as<FunctionCallExpr>();
  if (call == nullptr || call->args.size() != 1) return std::nullopt;
  const std::optional<FunctionId> id = find_function(call->name);
  if (!id || (*id != FunctionId::Relationships && *id != FunctionId::Nodes)) return std::nullopt;
  const auto* p = call->args.front().as<VariableExpr>();
  if (p == nullptr || !once(p->name)) return std::nullopt;
  for (const MaterializePathOp* path : below.paths) {
    if (path->path_variable != p->name || path->rel_variables.size() != 1) continue;
    ExpandOp* walk = walk_of(path->rel_variables.front());
    if (walk == nullptr || !once(path->rel_variables.front()) ||
        path->node_variables != std::vector<std::string>{walk->src, walk->dst}) {
      return std::nullopt;
    }
    return ListOf{walk, *id == FunctionId::Nodes};
  }
  return std::nullopt;
}

// Whether `walk` is an operator of the tree of `op`.
bool holds(const PlanOp& op, const ExpandOp& walk) {
  bool found = false;
  walk_plan_top_down(op, [&](const PlanOp& o) {
    found = found || o.as<ExpandOp>() == &walk;
    return !found;
  });
  return found;
}

// The tests that lie between `walk`'s rows and the place of a test moved from `filter` (whose
// conjuncts still to be tested there are `kept`), when they are tests of the walk's end node and
// of names bound before the walk alone, met through Filters, the walk's named path and the joins
// whose right side holds it and that make one row of each of its rows: a row of the walk that
// passes them is a row at that place. None when anything else lies between.
std::optional<std::vector<Expr>> row_tests_of(ExpandOp& walk, FilterOp& filter,
                                              const std::vector<Expr>& kept, const Below& below) {
  std::vector<const Expr*> tests;
  for (const Expr& conjunct : kept) tests.push_back(&conjunct);
  PlanOp* op = &*filter.input;
  while (op->as<ExpandOp>() != &walk) {
    if (auto* before = op->as<FilterOp>()) {
      for (const Expr* conjunct : collect_conjuncts(before->predicate)) tests.push_back(conjunct);
      op = &*before->input;
    } else if (auto* path = op->as<MaterializePathOp>()) {
      op = &*path->input;
    } else if (auto* join = op->as<CorrelatedJoinOp>();
               join != nullptr && !join->check_rel_uniqueness && holds(*join->right, walk)) {
      op = &*join->right;
    } else {
      return std::nullopt;
    }
  }
  std::vector<Expr> out;
  for (const Expr* test : tests) {
    if (!reads_only(*test, walk.dst, walk, below)) return std::nullopt;
    out.push_back(*test);
  }
  return out;
}

// Hands `conjunct` to the walk it tests, when it is all() or none() over a walk's list whose test
// reads nothing bound by the walk or after it but the element; the walk, or null.
ExpandOp* hand_to_walk(const Expr& conjunct, const Below& below) {
  const auto* q = conjunct.as<QuantifierExpr>();
  if (q == nullptr || (q->kind != QuantifierKind::All && q->kind != QuantifierKind::None)) {
    return nullptr;
  }
  const std::optional<ListOf> list = list_of(*q->list_expr, below);
  if (!list || list->walk->row_limit) return nullptr;
  if (!reads_only(*q->predicate, q->variable, *list->walk, below)) return nullptr;
  list->walk->walk_tests.push_back(
      WalkTest{q->variable, *q->predicate, list->nodes, q->kind == QuantifierKind::None});
  return list->walk;
}

}  // namespace

void push_walk_tests(PlanOp& root, const OuterBinds* outer) {
  // Children before parents: a Filter that goes is replaced by its input, which holds no operator
  // still to be visited.
  walk_plan_bottom_up(root, [outer](PlanOp& op) {
    auto* filter = op.as<FilterOp>();
    if (filter == nullptr) return;
    Below below;
    below.outer = outer;
    descend(*filter->input, below, true);
    if (below.walks.empty()) return;
    std::vector<Expr> kept;
    std::vector<ExpandOp*> handed;
    for (const Expr* conjunct : collect_conjuncts(filter->predicate)) {
      if (ExpandOp* walk = hand_to_walk(*conjunct, below)) {
        if (std::find(handed.begin(), handed.end(), walk) == handed.end()) handed.push_back(walk);
      } else {
        kept.push_back(*conjunct);
      }
    }
    if (handed.empty()) return;
    for (ExpandOp* walk : handed) walk->row_tests = row_tests_of(*walk, *filter, kept, below);
    if (std::optional<Expr> rest = combine_conjuncts(std::move(kept))) {
      filter->predicate = std::move(*rest);
    } else {
      PlanOp input = std::move(*filter->input);  // taken out before the Filter is replaced
      op = std::move(input);
    }
  });
}

}  // namespace tessaryn::cypher
