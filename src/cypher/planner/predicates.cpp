// The expression helpers the planner's passes share: conjuncts and disjuncts, the names an
// expression uses, id tests. Each walks its expression without recursion.
#include "cypher/planner/predicates.h"

#include <utility>

#include "cypher/planner/helpers.h"

namespace tessaryn::cypher {

namespace {

// Flattens a chain of `op` with an explicit stack, so nesting depth costs heap and not call stack.
// The entries of `out` point into `e` and are valid only while it lives unchanged.
void collect_operands(const Expr& e, BinaryOperator op, std::vector<const Expr*>& out) {
  std::vector<const Expr*> stack{&e};
  while (!stack.empty()) {
    const Expr* x = stack.back();
    stack.pop_back();
    const auto* b = x->as<BinaryOpExpr>();
    if (b != nullptr && b->op == op) {
      // The right operand goes in first so that the left one is popped first, which keeps source
      // order: a AND (b AND c) AND d gives a, b, c, d.
      stack.push_back(&*b->right);
      stack.push_back(&*b->left);
    } else {
      // An operand of another kind is kept whole, even with `op` deeper inside: splitting (a AND
      // b) OR c on AND gives that one expression.
      out.push_back(x);
    }
  }
}

// The variable of `e` when it is id(variable), the name in any letter case.
const std::string* id_call_variable(const Expr& e) {
  const auto* call = e.as<FunctionCallExpr>();
  if (call == nullptr || call->name.size() != 2 || call->args.size() != 1) return nullptr;
  const char a = call->name[0];
  const char b = call->name[1];
  if ((a != 'i' && a != 'I') || (b != 'd' && b != 'D')) return nullptr;
  const auto* v = call->args[0].as<VariableExpr>();
  return v != nullptr ? &v->name : nullptr;
}

bool pattern_binds(const Pattern& pattern, std::string_view variable) {
  if (pattern.path_variable == variable) return true;
  for (const PatternElement& element : pattern.elements) {
    // The visitor returns a reference, so every alternative of the variant must have a `variable`
    // member of the same type.
    const auto& name = std::visit([](const auto& el) -> const auto& { return el.variable; },
                                  static_cast<const PatternElement::variant&>(element));
    if (name == variable) return true;
  }
  return false;
}

}  // namespace

std::vector<const Expr*> collect_conjuncts(const Expr& e) {
  std::vector<const Expr*> out;
  collect_operands(e, BinaryOperator::And, out);
  return out;
}

std::vector<const Expr*> collect_disjuncts(const Expr& e) {
  std::vector<const Expr*> out;
  collect_operands(e, BinaryOperator::Or, out);
  return out;
}

// With an empty `rest` the result is just a copy of `first`; with a and {b, c} it is built as (a
// AND b) AND c.
Expr combine_conjunct_refs(const Expr& first, std::span<const Expr* const> rest) {
  Expr combined = first;
  for (const Expr* next : rest) combined = fold_and(std::move(combined), *next);
  return combined;
}

// The result borrows from `predicate`, both the name and the value, so it must not outlive it.
std::optional<IdTest> find_id_test(const Expr& predicate) {
  const auto* b = predicate.as<BinaryOpExpr>();
  if (b == nullptr || (b->op != BinaryOperator::Eq && b->op != BinaryOperator::In)) {
    return std::nullopt;
  }
  // The left side is tried first, so id(a) = id(b) is reported as a test of a with the value
  // id(b).
  if (const std::string* v = id_call_variable(*b->left)) {
    return IdTest{*v, &*b->right, b->op == BinaryOperator::In};
  }
  // Only equality can be mirrored: in x IN id(v) the id stands as the list, which is no test of
  // v's id.
  if (b->op != BinaryOperator::Eq) return std::nullopt;
  if (const std::string* v = id_call_variable(*b->right)) return IdTest{*v, &*b->left};
  return std::nullopt;
}

// Errs towards true: names are compared without regard to scope, so an inner binding of the same
// name counts as a use.
bool expr_uses_variable(const Expr& e, std::string_view variable) {
  std::vector<const Expr*> stack{&e};
  std::vector<const Expr*> children;
  while (!stack.empty()) {
    const Expr* x = stack.back();
    stack.pop_back();
    if (const auto* v = x->as<VariableExpr>(); v != nullptr && v->name == variable) return true;
    // Property accesses and label tests hold the variable as a plain name, which the test for a
    // variable expression above would not match.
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
    // The visiting order is free here, since one match anywhere settles the answer.
    stack.insert(stack.end(), children.begin(), children.end());
  }
  return false;
}

bool gives_truth_value(const Expr& e) {
  if (const auto* binary = e.as<BinaryOpExpr>()) {
    switch (binary->op) {
      case BinaryOperator::Add:
      case BinaryOperator::Sub:
      case BinaryOperator::Mul:
      case BinaryOperator::Div:
      case BinaryOperator::Mod:
      case BinaryOperator::Pow:
        return false;
      // Every operator not listed above counts as giving a truth value, so a new arithmetic
      // operator must join the list.
      default:
        return true;
    }
  }
  if (const auto* literal = e.as<LiteralExpr>()) {
    return std::holds_alternative<LiteralValue::Null>(literal->value) ||
           std::holds_alternative<bool>(literal->value);
  }
  // Other forms, such as a variable, a property or a function call, give false even if they hold a
  // Boolean at run time, because only the form is judged.
  return e.is<NotExpr>() || e.is<IsNullExpr>() || e.is<IsNotNullExpr>() || e.is<HasLabelExpr>() ||
         e.is<QuantifierExpr>() || e.is<PatternPredicateExpr>() || e.is<ExistsExpr>() ||
         e.is<ExistsSubqueryExpr>();
}

}  // namespace tessaryn::cypher
