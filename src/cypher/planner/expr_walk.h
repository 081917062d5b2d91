// An iterative depth-first walk over an expression tree, for the planner's walkers that find
// or collect: expression trees reach 4,096 levels, so they keep their path on the heap.
#pragma once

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

}  // namespace tessaryn::cypher
