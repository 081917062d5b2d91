// The rewrites of a finished plan: LIMIT bounds pushed into variable-length expansions, and
// id tests on unlabelled scans turned into id lookups. Both walk the tree without recursion.
#include <algorithm>
#include <vector>

#include "cypher/planner/mod.h"

namespace tessaryn::cypher {

namespace {

// Every operator of the tree, parents before children.
std::vector<PlanOp*> preorder(PlanOp& root) {
  std::vector<PlanOp*> order;
  std::vector<PlanOp*> stack{&root};
  while (!stack.empty()) {
    PlanOp* op = stack.back();
    stack.pop_back();
    order.push_back(op);
    std::size_t first = stack.size();
    op->for_each_child([&stack](PlanOp& child) { stack.push_back(&child); });
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  }
  return order;
}

// An unlabelled scan under `filter` that the whole predicate pins by id, as the IdLookup that
// replaces both; none when the id expression itself reads the scanned variable.
std::optional<IdLookupOp> id_lookup_for(const FilterOp& filter, const PlanOp& input) {
  const auto* scan = input.as<ScanOp>();
  if (scan == nullptr || !scan->label.empty()) return std::nullopt;
  auto id_expr = extract_id_equality(filter.predicate, scan->variable);
  if (!id_expr || expr_uses_variable(*id_expr, scan->variable)) return std::nullopt;
  return IdLookupOp{scan->variable, std::move(*id_expr)};
}

// Whether `e` is id(variable), the name in any letter case.
bool is_id_call(const Expr& e, std::string_view variable) {
  const auto* call = e.as<FunctionCallExpr>();
  if (call == nullptr || call->name.size() != 2 || call->args.size() != 1) return false;
  const char a = call->name[0];
  const char b = call->name[1];
  if ((a != 'i' && a != 'I') || (b != 'd' && b != 'D')) return false;
  const auto* v = call->args[0].as<VariableExpr>();
  return v != nullptr && v->name == variable;
}

bool pattern_binds(const Pattern& pattern, std::string_view variable) {
  if (pattern.path_variable == variable) return true;
  for (const PatternElement& element : pattern.elements) {
    const auto& name = std::visit([](const auto& el) -> const auto& { return el.variable; },
                                  static_cast<const PatternElement::variant&>(element));
    if (name == variable) return true;
  }
  return false;
}

}  // namespace

void push_limit_into_expand(PlanOp& root) {
  for (PlanOp* op : preorder(root)) {
    auto* limit = op->as<LimitOp>();
    if (limit == nullptr) continue;
    PlanOp* below = &*limit->input;
    while (auto* project = below->as<ProjectOp>()) below = &*project->input;
    auto* expand = below->as<ExpandOp>();
    if (expand == nullptr || !expand->var_length) continue;
    expand->row_limit =
        expand->row_limit ? std::min(*expand->row_limit, limit->count) : limit->count;
  }
}

void rewrite_id_lookups(PlanOp& root) {
  std::vector<PlanOp*> order = preorder(root);
  // Children before parents; a replaced operator's children were rewritten already.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    PlanOp* op = *it;
    auto* filter = op->as<FilterOp>();
    if (filter == nullptr) continue;
    if (auto lookup = id_lookup_for(*filter, *filter->input)) {
      *op = std::move(*lookup);
      continue;
    }
    auto* join = filter->input->as<CorrelatedJoinOp>();
    if (join == nullptr) continue;
    if (auto lookup = id_lookup_for(*filter, *join->right)) {
      *join->right = std::move(*lookup);
      PlanOp kept = std::move(*filter->input);  // taken out before the Filter is replaced
      *op = std::move(kept);
    }
  }
}

std::optional<Expr> extract_id_equality(const Expr& predicate, std::string_view variable) {
  const auto* b = predicate.as<BinaryOpExpr>();
  if (b == nullptr || b->op != BinaryOperator::Eq) return std::nullopt;
  if (is_id_call(*b->left, variable)) return *b->right;
  if (is_id_call(*b->right, variable)) return *b->left;
  return std::nullopt;
}

bool expr_uses_variable(const Expr& e, std::string_view variable) {
  std::vector<const Expr*> stack{&e};
  std::vector<const Expr*> children;
  while (!stack.empty()) {
    const Expr* x = stack.back();
    stack.pop_back();
    if (const auto* v = x->as<VariableExpr>(); v != nullptr && v->name == variable) return true;
    if (const auto* p = x->as<PropertyExpr>(); p != nullptr && p->variable == variable) {
      return true;
    }
    if (const auto* h = x->as<HasLabelExpr>(); h != nullptr && h->variable == variable) {
      return true;
    }
    // A subquery may read any variable of its outer row.
    if (x->is<ExistsSubqueryExpr>()) return true;
    if (const auto* pp = x->as<PatternPredicateExpr>();
        pp && pattern_binds(pp->pattern, variable)) {
      return true;
    }
    if (const auto* ex = x->as<ExistsExpr>()) {
      for (const Pattern& pattern : ex->patterns) {
        if (pattern_binds(pattern, variable)) return true;
      }
    }
    if (const auto* pc = x->as<PatternComprehensionExpr>()) {
      if (pc->path_variable == variable || pattern_binds(pc->pattern, variable)) return true;
    }
    children.clear();
    collect_child_exprs(*x, children);
    stack.insert(stack.end(), children.begin(), children.end());
  }
  return false;
}

}  // namespace tessaryn::cypher
