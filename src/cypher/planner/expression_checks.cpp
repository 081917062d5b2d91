// Expression checks: function names and arities, argument kinds, path properties, quantifier
// arithmetic, pattern expressions where none may stand, aggregates in list comprehensions; and
// the edit distance behind every name suggestion.

#include "cypher/eval/functions.h"
#include "cypher/eval/mod.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"

namespace tessaryn::cypher {

namespace {

// Rejects faulty expressions before execution and reports the first fault found as an Error with a
// kind, code and phase. Each check walks the tree with walk_expr: its visitor picks the children
// to enter, stores an Error in a captured optional and returns false to stop, and first_error
// turns that optional into a Result. A child that a visitor does not push is never inspected, so
// the checks differ in reach as well as in rule. check_function_calls and check_expression share
// call_error, the former with no variable kinds and the latter with the caller's.
Error expression_error(QueryErrorKind kind, QueryErrorCode code, ErrorPhase phase,
                       std::string message) {
  return query_error(kind, code, phase, std::move(message));
}

// The kind rule for the first argument of a call, when its first argument is a variable of a
// known kind.
std::optional<Error> first_argument_kind_error(const FunctionCallExpr& call, std::string_view lower,
                                               const VarKindMap& kinds) {
  // Needed before args[0]: a function without a fixed argument count can arrive here with no
  // arguments.
  if (call.args.empty()) return std::nullopt;
  const auto* v = call.args[0].as<VariableExpr>();
  if (v == nullptr) return std::nullopt;
  // A variable with no known kind is accepted, so an empty map turns this whole rule off;
  // check_function_calls relies on that.
  auto found = kinds.find(v->name);
  if (found == kinds.end()) return std::nullopt;
  const VarKind kind = found->second;
  auto type_error = [](const char* message) {
    return expression_error(QueryErrorKind::TypeError, QueryErrorCode::InvalidArgumentType,
                            ErrorPhase::SemanticAnalysis, message);
  };
  if (lower == "type" && kind == VarKind::Node) return type_error("type() requires a relationship");
  if (lower == "size" && kind == VarKind::Path)
    return type_error("size() requires a string or list");
  const bool entity = kind == VarKind::Node || kind == VarKind::Relationship;
  if (lower == "length" && entity) return type_error("length() requires a path, string, or list");
  // Unlike the rules above, the conversions report InvalidArgumentValue rather than
  // InvalidArgumentType, and they show the name as the query spelled it.
  if (entity &&
      (lower == "tofloat" || lower == "tostring" || lower == "toboolean" || lower == "tointeger")) {
    return expression_error(QueryErrorKind::TypeError, QueryErrorCode::InvalidArgumentValue,
                            ErrorPhase::SemanticAnalysis,
                            call.name + "() cannot convert a " + std::string(name_of(kind)));
  }
  return std::nullopt;
}

// Tests run from general to specific and the first failure wins: unknown name, argument count,
// kind of the first argument, then the rules for score(). Comparisons use the lower-cased name,
// while messages keep the spelling in the query.
std::optional<Error> call_error(const FunctionCallExpr& call, const Span& span,
                                const VarKindMap& kinds) {
  const std::string lower = ascii_lower(call.name);
  const std::optional<FunctionId> function = find_function(lower);
  if (!function) {
    std::optional<std::string> hint;
    if (auto candidate = closest_name(call.name, KNOWN_FUNCTIONS)) {
      hint = "did you mean `" + std::string(*candidate) + "()`?";
    }
    return query_error(QueryErrorKind::SyntaxError, QueryErrorCode::UnknownFunction,
                       ErrorPhase::Parse, "unknown function `" + call.name + "`", std::move(hint),
                       span);
  }
  const std::size_t n = call.args.size();
  // An empty count means the function has no fixed arity and skips this test. With min 1 and max
  // 2, a call with 3 arguments gives "expected 1 or 2 argument(s) but got 3".
  if (const std::optional<ArgumentCount> count = fixed_argument_count(*function);
      count && (n < count->min || n > count->max)) {
    std::string expected = std::to_string(count->min);
    if (count->max != count->min) expected += " or " + std::to_string(count->max);
    return query_error(
        QueryErrorKind::ArgumentError, QueryErrorCode::InvalidNumberOfArguments,
        ErrorPhase::SemanticAnalysis,
        call.name + "() expected " + expected + " argument(s) but got " + std::to_string(n),
        std::nullopt, span);
  }
  if (auto error = first_argument_kind_error(call, lower, kinds)) return error;
  if (lower == "score") {
    // Must come before the variable test below, which reads args[0].
    if (n != 1) {
      return query_error(QueryErrorKind::ArgumentError, QueryErrorCode::InvalidArgumentValue,
                         ErrorPhase::SemanticAnalysis,
                         "score() requires exactly 1 argument, got " + std::to_string(n),
                         "usage: score(node_variable)", span);
    }
    if (!call.args[0].is<VariableExpr>()) {
      return query_error(QueryErrorKind::ArgumentError, QueryErrorCode::InvalidArgumentValue,
                         ErrorPhase::SemanticAnalysis, "score() argument must be a variable",
                         "usage: score(n) where n is an FTS-matched node variable", span);
    }
  }
  return std::nullopt;
}

// Every element of a non-empty list literal is a literal of variant T.
template <class T>
bool all_literals_of(const ListExpr& list) {
  // Without this an empty list would pass for every T, and quantifier_error would take `[]` for a
  // list of strings.
  if (list.items.empty()) return false;
  for (const Expr& item : list.items) {
    const auto* lit = item.as<LiteralExpr>();
    if (lit == nullptr || !std::holds_alternative<T>(lit->value)) return false;
  }
  return true;
}

// Judges only a list written out in the quantifier, since only there are the element types
// visible. For `any(x IN ['a', 'b'] WHERE x * 2 > 4)` the items are all strings and x stands under
// `*`, so the error names String. A mixed list such as `['a', true]` leaves `type` null and
// passes.
std::optional<Error> quantifier_error(const QuantifierExpr& q) {
  const auto* list = q.list_expr->as<ListExpr>();
  if (list == nullptr) return std::nullopt;
  const char* type = nullptr;
  if (all_literals_of<std::string>(*list)) {
    type = "String";
  } else if (all_literals_of<bool>(*list)) {
    type = "Boolean";
  }
  if (type == nullptr || !var_used_in_arithmetic(*q.predicate, q.variable)) return std::nullopt;
  return expression_error(
      QueryErrorKind::TypeError, QueryErrorCode::InvalidArgumentType, ErrorPhase::SemanticAnalysis,
      std::string(type) + " is not a valid argument type for arithmetic operations");
}

bool is_arithmetic(BinaryOperator op) {
  return op == BinaryOperator::Add || op == BinaryOperator::Sub || op == BinaryOperator::Mul ||
         op == BinaryOperator::Div || op == BinaryOperator::Mod || op == BinaryOperator::Pow;
}

// Operands of binary operators, NOT and the null tests, and call arguments.
void push_plain_operands(const Expr& e, ExprChildren& out) {
  // Operands are pushed in written order, which walk_expr keeps, so the leftmost fault is met
  // first. A kind not listed here adds nothing and ends that branch of the walk, so callers that
  // need to go deeper handle those kinds before falling back to this. The pointers refer into the
  // tree, which must outlive the walk.
  if (const auto* b = e.as<BinaryOpExpr>()) {
    out.push_back(&*b->left);
    out.push_back(&*b->right);
  } else if (const auto* n = e.as<NotExpr>()) {
    out.push_back(&*n->expr);
  } else if (const auto* n = e.as<IsNullExpr>()) {
    out.push_back(&*n->expr);
  } else if (const auto* n = e.as<IsNotNullExpr>()) {
    out.push_back(&*n->expr);
  } else if (const auto* call = e.as<FunctionCallExpr>()) {
    for (const Expr& arg : call->args) out.push_back(&arg);
  }
}

// Moves the Error out, so call it last, once the optional is no longer needed.
Result<void> first_error(std::optional<Error>& error) {
  if (error) return tl::make_unexpected(std::move(*error));
  return {};
}

}  // namespace

// Keeps two rows of the edit-distance table instead of the whole table. While row i is filled,
// prev[j] is the distance between the first i-1 bytes of `a` and the first j bytes of `b`. For
// "ab" and "b" the rows are [0,1], [1,1] and [2,1], so the result is 1. Bytes are compared
// exactly, so a difference in case costs an edit.
std::size_t levenshtein(std::string_view a, std::string_view b) {
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
  std::vector<std::size_t> prev(b.size() + 1);
  std::vector<std::size_t> cur(b.size() + 1);
  // Reaching the first j bytes of `b` from an empty prefix takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitute = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      // The cheapest of keeping or replacing a byte, dropping one from `a`, and inserting one from
      // `b`.
      cur[j] = std::min({substitute, prev[j] + 1, cur[j - 1] + 1});
    }
    // The finished row becomes prev, which is why the result is read from prev after the loop. The
    // old row left in cur is overwritten from index 0 on the next pass.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

Result<void> check_expression(const Expr& e, const VarKindMap& kinds) {
  std::optional<Error> error;
  walk_expr(e, [&](const Expr& x, ExprChildren& children) {
    if (const auto* p = x.as<PropertyExpr>()) {
      auto found = kinds.find(p->variable);
      if (found != kinds.end() && found->second == VarKind::Path) {
        error = expression_error(QueryErrorKind::TypeError, QueryErrorCode::InvalidArgumentType,
                                 ErrorPhase::SemanticAnalysis,
                                 "property access on a path is not allowed");
      }
    } else if (const auto* call = x.as<FunctionCallExpr>()) {
      // Plain assignment cannot lose an earlier error, because the walk ends at the first
      // expression that sets one.
      error = call_error(*call, x.span, kinds);
      for (const Expr& arg : call->args) children.push_back(&arg);
    } else if (const auto* q = x.as<QuantifierExpr>()) {
      error = quantifier_error(*q);
      // The predicate is not entered: its bound variable may share a name with an outer one, and
      // `kinds` would then supply the wrong kind for it.
      children.push_back(&*q->list_expr);
    } else {
      push_plain_operands(x, children);
    }
    return !error;
  });
  return first_error(error);
}

Result<void> check_function_calls(const Statement& statement) {
  std::vector<const Expr*> roots;
  collect_statement_exprs(statement, roots);
  // Only what the call alone shows: the kinds of its arguments' variables depend on where it
  // stands, and check_expression tests them there.
  const VarKindMap no_kinds;
  std::optional<Error> error;
  for (const Expr* root : roots) {
    walk_expr(*root, [&](const Expr& x, ExprChildren& children) {
      if (const auto* call = x.as<FunctionCallExpr>()) error = call_error(*call, x.span, no_kinds);
      collect_child_exprs(x, children);
      return !error;
    });
    // Without this break, a valid call in a later root would assign an empty optional over the
    // error and the statement would pass.
    if (error) break;
  }
  return first_error(error);
}

// The visitor returns false on a match, so an ended walk means the name was found and the result
// is negated. Reading `x.age` counts as a reference to x.
bool expr_references_variable(const Expr& e, std::string_view name) {
  return !walk_expr(e, [name](const Expr& x, ExprChildren& children) {
    if (const auto* v = x.as<VariableExpr>()) return v->name != name;
    if (const auto* p = x.as<PropertyExpr>()) return p->variable != name;
    push_plain_operands(x, children);
    return true;
  });
}

// Looks for an arithmetic operator with the name anywhere below either operand, not just directly
// beside it. In `NOT (x * 2 = 4)` the walk passes through NOT and `=`, which are not arithmetic,
// and stops at `*`. As above, an ended walk means found.
bool var_used_in_arithmetic(const Expr& e, std::string_view name) {
  return !walk_expr(e, [name](const Expr& x, ExprChildren& children) {
    const auto* b = x.as<BinaryOpExpr>();
    if (b != nullptr && is_arithmetic(b->op) &&
        (expr_references_variable(*b->left, name) || expr_references_variable(*b->right, name))) {
      return false;
    }
    push_plain_operands(x, children);
    return true;
  });
}

Result<void> check_no_pattern_expr(const Expr& e) {
  std::optional<Error> error;
  walk_expr(e, [&error](const Expr& x, ExprChildren& children) {
    if (x.is<PatternPredicateExpr>()) {
      error = expression_error(QueryErrorKind::SyntaxError, QueryErrorCode::UnexpectedSyntax,
                               ErrorPhase::Parse, "pattern expressions are not allowed here");
      return false;
    }
    // These compound kinds are opened here because push_plain_operands does not enter them; a
    // pattern nested in a CASE branch or a list element would otherwise go unnoticed.
    if (const auto* i = x.as<IndexExpr>()) {
      children.push_back(&*i->expr);
      children.push_back(&*i->index);
    } else if (const auto* c = x.as<CaseExpr>()) {
      if (c->operand) children.push_back(&**c->operand);
      for (const auto& [when, then] : c->alternatives) {
        children.push_back(&when);
        children.push_back(&then);
      }
      if (c->default_) children.push_back(&**c->default_);
    } else if (const auto* list = x.as<ListExpr>()) {
      for (const Expr& item : list->items) children.push_back(&item);
    } else if (const auto* d = x.as<DotAccessExpr>()) {
      children.push_back(&*d->expr);
    } else {
      push_plain_operands(x, children);
    }
    return true;
  });
  return first_error(error);
}

Result<void> check_predicate_expr(const Expr& e, const ScopeSet& scope) {
  std::optional<Error> error;
  walk_expr(e, [&](const Expr& x, ExprChildren& children) {
    const auto* predicate = x.as<PatternPredicateExpr>();
    if (predicate == nullptr) {
      // Call arguments are left out on purpose of this walk's reach: a pattern passed to a
      // function is not judged by the predicate rules.
      if (!x.is<FunctionCallExpr>()) push_plain_operands(x, children);
      return true;
    }
    const auto& elements = predicate->pattern.elements;
    // With n in scope, `(n)` is a TypeError. With m not in scope, `(m)` falls through to the loop
    // and is reported as undefined, while `()` names nothing and passes.
    if (elements.size() == 1) {
      const auto* node = std::get_if<NodePattern>(&elements[0]);
      if (node != nullptr && node->variable && scope.contains(*node->variable)) {
        error = expression_error(QueryErrorKind::TypeError, QueryErrorCode::InvalidArgumentType,
                                 ErrorPhase::SemanticAnalysis,
                                 "a single node pattern is not a valid predicate");
        return false;
      }
    }
    for (const PatternElement& element : elements) {
      // The lambda returns a reference into the element, so nothing is copied and `variable` stays
      // valid for the loop body. std::visit needs the same return type from each alternative, so a
      // new element type must have a `variable` member of the same type.
      const auto& variable = std::visit([](const auto& el) -> const auto& { return el.variable; },
                                        static_cast<const PatternElement::variant&>(element));
      if (variable && !scope.contains(*variable)) {
        error = expression_error(QueryErrorKind::SyntaxError, QueryErrorCode::UndefinedVariable,
                                 ErrorPhase::Parse, *variable);
        return false;
      }
    }
    return true;
  });
  return first_error(error);
}

Result<void> check_no_aggregate_in_list_comprehension(const Expr& e) {
  std::optional<Error> error;
  walk_expr(e, [&error](const Expr& x, ExprChildren& children) {
    if (const auto* lc = x.as<ListComprehensionExpr>()) {
      // Rejects `[x IN xs | count(x)]`, with the aggregate sought anywhere contains_aggregate
      // reaches in the mapped expression.
      if (lc->map_expr && contains_aggregate(**lc->map_expr)) {
        error = expression_error(QueryErrorKind::SyntaxError, QueryErrorCode::InvalidAggregation,
                                 ErrorPhase::Parse,
                                 "aggregation functions are not allowed in list comprehension");
        return false;
      }
      // All three parts are still entered, so that a comprehension nested in any of them has its
      // own mapped expression tested.
      if (lc->map_expr) children.push_back(&**lc->map_expr);
      if (lc->filter) children.push_back(&**lc->filter);
      children.push_back(&*lc->list_expr);
    } else if (const auto* list = x.as<ListExpr>()) {
      for (const Expr& item : list->items) children.push_back(&item);
    } else {
      push_plain_operands(x, children);
    }
    return true;
  });
  return first_error(error);
}

}  // namespace tessaryn::cypher
