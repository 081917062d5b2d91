// An iterative depth-first walk over an expression tree, for the planner's walkers that find
// or collect: expression trees reach 4,096 levels, so they keep their path on the heap.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"

namespace tessaryn::cypher {

// Children are collected by the visitor and visited in the order it gives them.
using ExprChildren = std::vector<const Expr*>;

// Visits `root`, then depth first the children that `visit(expr, children)` appends for each
// expression, each subtree before the next sibling. `visit` returns false to end the walk;
// the walk returns false when it was ended that way.
template <class Visit>
bool walk_expr(const Expr& root, Visit&& visit) {
  std::vector<const Expr*> stack{&root};
  ExprChildren children;
  while (!stack.empty()) {
    const Expr* e = stack.back();
    stack.pop_back();
    children.clear();
    if (!visit(*e, children)) return false;
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return true;
}

// Which operands of a list comprehension or quantifier a walker enters besides its list
// expression.
enum class ScopedParts { ListOnly, QuantifierPredicate };

// Appends the operands of the compound kinds the aggregate walkers enter: binary operators,
// NOT and the null tests, call arguments, list elements, map values, CASE, subscripts, slices
// and `.key`, and the list expression of comprehensions and quantifiers. Returns false (and
// appends nothing) for every other kind.
bool push_operands(const Expr& e, ExprChildren& out, ScopedParts scoped = ScopedParts::ListOnly);

// Visits, depth first in written order, every name `root` reads from its row: the variable of each
// variable, `v.key` and `v:L`, as `visit(name, expr)`, save where a list comprehension or
// quantifier around it binds that name. The bodies of comprehensions and quantifiers are entered
// with their variable bound; pattern expressions and subqueries, which bind names of their own and
// are checked with them, are not. `enter(expr)` says whether any other expression's operands are
// walked. `visit` returns false to end the walk; the walk returns false when it was ended that way.
template <class Enter, class Visit>
bool walk_read_names(const Expr& root, Enter&& enter, Visit&& visit) {
  // The variables bound around an expression: an index into `bound` (-1 for none), each entry
  // naming its own variable and the one around it.
  std::vector<std::pair<std::string_view, int>> bound;
  const auto binds = [&bound](int scope, std::string_view name) {
    for (int i = scope; i >= 0; i = bound[static_cast<std::size_t>(i)].second) {
      if (bound[static_cast<std::size_t>(i)].first == name) return true;
    }
    return false;
  };
  const auto bind = [&bound](std::string_view name, int scope) {
    bound.emplace_back(name, scope);
    return static_cast<int>(bound.size()) - 1;
  };
  std::vector<std::pair<const Expr*, int>> stack{{&root, -1}};
  ExprChildren children;
  while (!stack.empty()) {
    const auto [e, scope] = stack.back();
    stack.pop_back();
    std::string_view name;
    if (const auto* v = e->as<VariableExpr>()) name = v->name;
    if (const auto* p = e->as<PropertyExpr>()) name = p->variable;
    if (const auto* h = e->as<HasLabelExpr>()) name = h->variable;
    if (!name.empty()) {
      if (!binds(scope, name) && !visit(name, *e)) return false;
      continue;
    }
    if (!enter(*e)) continue;
    // Pushed in reverse, so that the list comes off the stack before the body.
    if (const auto* lc = e->as<ListComprehensionExpr>()) {
      const int inner = bind(lc->variable, scope);
      if (lc->map_expr) stack.emplace_back(&**lc->map_expr, inner);
      if (lc->filter) stack.emplace_back(&**lc->filter, inner);
      stack.emplace_back(&*lc->list_expr, scope);
      continue;
    }
    if (const auto* q = e->as<QuantifierExpr>()) {
      stack.emplace_back(&*q->predicate, bind(q->variable, scope));
      stack.emplace_back(&*q->list_expr, scope);
      continue;
    }
    children.clear();
    push_operands(*e, children);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, scope);
  }
  return true;
}

}  // namespace tessaryn::cypher
