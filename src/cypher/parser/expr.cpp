// The expression builder: operator levels, predicates, atoms, CASE, subscripts and calls.
// Every builder takes one pair of its rule and returns the `Expr` or the first error met.
#include "cypher/parser/expr.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "cypher/ast/row_names.h"
#include "cypher/parser/expr_builders.h"
#include "cypher/parser/expr_guard.h"
#include "cypher/parser/literal.h"
#include "cypher/parser/pattern.h"

namespace tessaryn::cypher {

using grammar::Pair;
using grammar::Rule;

namespace {

// Turns grammar pairs of the expression rules into an `Expr` tree by recursive descent.
// `parse_expr` folds the OR level over operands from `build_level`, which walks down the operator
// levels until a pair holds an operator or an atom; atoms that contain whole expressions come back
// to `parse_expr`. Control shares two per-thread states: the nesting counter raised through
// `ExprDepthGuard`, and the span index that the outermost `parse_expr` sets up for `span_of_pair`.
// Failures travel up as `Result` values through the TRY macros, and the finished tree is measured
// once, at the outermost call.
Error unexpected(const char* what, Rule rule) {
  return QueryError::syntax_error(std::string(what) + std::string(grammar::rule_debug_name(rule)));
}

// The span is merged from the two operands, so a fold can build a node for each operator although
// all of them are siblings in one flat pair.
Expr binary(Expr left, BinaryOperator op, Expr right) {
  Span span = merge_spans(left.span, right.span);
  return Expr(BinaryOpExpr{std::move(left), op, std::move(right)}, span);
}

// The casts matter: `std::isspace` is undefined for negative values, which a plain char can hold
// for bytes of 0x80 and up.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

Error tree_too_deep(uint64_t height) {
  return Error::limit_exceeded("expression tree depth", height, kMaxExprTreeDepth)
      .with_hint(kNestingHint);
}

// Refuses an operand that is about to be copied when it is higher than any tree may be:
// copying is recursive.
Result<void> check_height(const Expr& e) {
  uint64_t h = expr_height(e);
  if (h > kMaxExprTreeDepth) return tl::make_unexpected(tree_too_deep(h));
  return {};
}

// Takes its pair by value because it overwrites it while it steps down the levels.
Result<Expr> build_level(Pair pair);

// OR, XOR, AND and ^: operands alternate with operator pairs of `op_rule`.
Result<Expr> fold_by_rule(const Pair& pair, Rule op_rule, BinaryOperator op) {
  auto it = pair.children().begin();
  auto end = pair.children().end();
  // The first child is taken as an operand without a test, so the pair must have at least one
  // child.
  TRY_ASSIGN(Expr acc, build_level(*it));
  for (++it; it != end; ++it) {
    // The operand is found through the operator pair before it; a child of another rule in
    // operator position is passed over.
    if ((*it).rule() != op_rule) continue;
    ++it;
    TESSARYN_CHECK(it != end, "operator pair without right operand");
    TRY_ASSIGN(Expr right, build_level(*it));
    // The accumulated tree becomes the left operand each time, so equal operators group from the
    // left: a OR b OR c is (a OR b) OR c.
    acc = binary(std::move(acc), op, std::move(right));
  }
  return acc;
}

// + - and * / %: operand, operator, operand, ... taken by position.
template <class OpOf>
Result<Expr> fold_by_position(const Pair& pair, OpOf op_of) {
  auto it = pair.children().begin();
  auto end = pair.children().end();
  TRY_ASSIGN(Expr acc, build_level(*it));
  for (++it; it != end; ++it) {
    Pair op_pair = *it;
    // `op_of` gets the text untrimmed and compares it whole, unlike `comparison_operator`, so an
    // operator pair must cover its sign alone.
    TRY_ASSIGN(BinaryOperator op, op_of(op_pair.text()));
    ++it;
    TESSARYN_CHECK(it != end, "operator pair without right operand");
    TRY_ASSIGN(Expr right, build_level(*it));
    // Left grouping decides the value here: 10 - 4 - 3 becomes (10 - 4) - 3 = 3, whereas grouping
    // from the right would give 9.
    acc = binary(std::move(acc), op, std::move(right));
  }
  return acc;
}

// `build_level` calls this one ahead of its definition.
Result<Expr> parse_postfix_chain(const Pair& pair);
Result<Expr> parse_xor_term(const Pair& pair);
Result<Expr> parse_bool_term(const Pair& pair);
Result<Expr> parse_bool_factor(const Pair& pair);
Result<Expr> parse_mul_expr(const Pair& pair);
Result<Expr> parse_exp_expr(const Pair& pair);

Result<Expr> parse_xor_term(const Pair& pair) {
  return fold_by_rule(pair, Rule::xor_op, BinaryOperator::Xor);
}

Result<Expr> parse_bool_term(const Pair& pair) {
  return fold_by_rule(pair, Rule::and_op, BinaryOperator::And);
}

// The operator of a STARTS WITH, ENDS WITH, CONTAINS or =~ pair; nothing for other rules.
std::optional<BinaryOperator> string_operator(Rule rule) {
  switch (rule) {
    case Rule::starts_with_op:
      return BinaryOperator::StartsWith;
    case Rule::ends_with_op:
      return BinaryOperator::EndsWith;
    case Rule::contains_op:
      return BinaryOperator::Contains;
    case Rule::regex_match_op:
      return BinaryOperator::RegexMatch;
    default:
      return std::nullopt;
  }
}

Result<BinaryOperator> comparison_operator(const Pair& op) {
  // The word operators and =~ arrive as a child pair and are told apart by its rule; the others
  // have no child and are told apart by their text.
  if (op.has_children()) {
    Rule inner = op.child(0).rule();
    if (std::optional<BinaryOperator> string_op = string_operator(inner)) return *string_op;
    return tl::make_unexpected(unexpected("unexpected comp_op sub-rule: ", inner));
  }
  std::string_view t = trim(op.text());
  if (t == "=") return BinaryOperator::Eq;
  if (t == "<>") return BinaryOperator::Neq;
  if (t == "<") return BinaryOperator::Lt;
  if (t == ">") return BinaryOperator::Gt;
  if (t == "<=") return BinaryOperator::Lte;
  if (t == ">=") return BinaryOperator::Gte;
  return tl::make_unexpected(
      QueryError::syntax_error("unknown comparison operator: " + std::string(t)));
}

// Builds NOT chains and comparison chains. A chain such as 1 < x < 3 becomes (1 < x) AND (x < 3),
// with x present twice in the tree, and the NOTs are wrapped around the whole conjunction.
Result<Expr> parse_bool_factor(const Pair& pair) {
  Span not_span = span_of_pair(pair);
  // The NOTs are siblings of the operand in the pair, not nested pairs, so counting them is enough
  // to rebuild the nesting below.
  size_t nots = 0;
  std::optional<Pair> primary;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::not_op)
      ++nots;
    else if (child.rule() == Rule::bool_primary)
      primary = child;
  }
  TESSARYN_CHECK(primary.has_value(), "bool_factor without bool_primary");
  // Each NOT is one more level of nesting: a chain of them is bounded like brackets are.
  ExprDepthGuard guard;
  // The levels stay entered until this function returns, so whatever the operand nests counts on
  // top of them. At the top of a query expression `parse_expr` already holds one of the 256
  // levels, so 255 NOTs fit and the 256th fails.
  for (size_t i = 0; i < nots; ++i) TRY(guard.enter());

  Pair cmp = primary->child(0);
  if (cmp.rule() != Rule::cmp_or_value)
    return tl::make_unexpected(unexpected("unexpected bool primary: ", cmp.rule()));
  auto it = cmp.children().begin();
  auto end = cmp.children().end();
  TRY_ASSIGN(Expr left, parse_predicate_expr(*it));
  std::vector<Expr> comparisons;
  for (++it; it != end; ++it) {
    Pair suffix = *it;
    // A suffix holds the operator as its first child and the right operand as its second.
    TRY_ASSIGN(BinaryOperator op, comparison_operator(suffix.child(0)));
    TRY_ASSIGN(Expr right, parse_predicate_expr(suffix.child(1)));
    // Each comparison owns its own copies of both operands; copying recurses.
    TRY(check_height(left));
    TRY(check_height(right));
    // Both operands are copied, not moved, because the right one is needed again as the left side
    // of the next comparison. For a < b < c the first round stores a < b and keeps b; the second
    // stores b < c.
    comparisons.push_back(binary(left, op, right));
    left = std::move(right);
  }
  // Without a suffix the lone operand is the result. Otherwise `left` holds a spare copy of the
  // last operand, which the next lines replace.
  Expr result = std::move(left);
  if (!comparisons.empty()) {
    result = std::move(comparisons.front());
    for (size_t i = 1; i < comparisons.size(); ++i)
      result = binary(std::move(result), BinaryOperator::And, std::move(comparisons[i]));
  }
  // Wrapped last, so NOT a < b < c negates the whole AND. Two NOTs give two nested nodes rather
  // than cancelling out, and each carries the span of the full pair.
  for (size_t i = 0; i < nots; ++i) result = Expr(NotExpr{std::move(result)}, not_span);
  return result;
}

// Folds an add_expr that really has an operator. `build_level` must call this and not
// `parse_add_expr`, which would hand the same pair straight back to `build_level` and recurse
// without end.
Result<Expr> parse_add_expr_impl(const Pair& pair) {
  return fold_by_position(pair, [](std::string_view t) -> Result<BinaryOperator> {
    if (t == "+") return BinaryOperator::Add;
    if (t == "-") return BinaryOperator::Sub;
    return tl::make_unexpected(QueryError::syntax_error("unexpected add op: " + std::string(t)));
  });
}

Result<Expr> parse_mul_expr(const Pair& pair) {
  return fold_by_position(pair, [](std::string_view t) -> Result<BinaryOperator> {
    if (t == "*") return BinaryOperator::Mul;
    if (t == "/") return BinaryOperator::Div;
    if (t == "%") return BinaryOperator::Mod;
    return tl::make_unexpected(QueryError::syntax_error("unexpected mul op: " + std::string(t)));
  });
}

// Powers group from the left as well: 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2 = 64, not 2 ^ 9 = 512.
Result<Expr> parse_exp_expr(const Pair& pair) {
  return fold_by_rule(pair, Rule::exp_op, BinaryOperator::Pow);
}

// Builds one operator-level pair. A level that holds a single operand and no operator yields
// that operand unchanged, so such levels are stepped through in a loop: a parenthesised
// expression then costs a few stack frames, not one per grammar level.
Result<Expr> build_level(Pair pair) {
  for (;;) {
    const bool single = pair.child_count() == 1;
    switch (pair.rule()) {
      case Rule::xor_term:
        if (!single) return parse_xor_term(pair);
        break;
      case Rule::bool_term:
        if (!single) return parse_bool_term(pair);
        break;
      case Rule::bool_factor: {
        // Only a bool_primary (no NOT) holding a cmp_or_value without comparisons.
        Pair primary = pair.child(0);
        // A NOT, or a comparison suffix in the test below, makes this level more than a
        // pass-through, so it needs the full builder.
        if (!single || primary.rule() != Rule::bool_primary) return parse_bool_factor(pair);
        Pair cmp = primary.child(0);
        if (cmp.rule() != Rule::cmp_or_value || cmp.child_count() != 1)
          return parse_bool_factor(pair);
        pair = cmp.child(0);
        // Skips the shared step at the end of the loop, since `pair` already stands on the next
        // level down.
        continue;
      }
      case Rule::predicate_expr: {
        if (!single) return parse_predicate_expr(pair);
        // The two steps go through the cmp_primary wrapper to the operand inside it.
        Pair g = pair.child(0).child(0);
        // A parenthesised expression goes through `parse_expr`, not round this loop, so that each
        // bracket raises the nesting counter.
        if (g.rule() == Rule::expr) return parse_expr(g);
        // Patterns and EXISTS forms are no operator levels; `parse_predicate_expr` picks their
        // builders.
        if (g.rule() != Rule::add_expr) return parse_predicate_expr(pair);
        pair = g;
        continue;
      }
      case Rule::add_expr:
        if (!single) return parse_add_expr_impl(pair);
        break;
      case Rule::mul_expr:
        if (!single) return parse_mul_expr(pair);
        break;
      case Rule::exp_expr:
        if (!single) return parse_exp_expr(pair);
        break;
      case Rule::atom_expr: {
        if (!single) return parse_postfix_chain(pair);
        Pair primary = pair.child(0);
        // `parse_atom` would end in the same call; going there directly saves a stack frame for
        // each bracket.
        if (primary.rule() == Rule::expr) return parse_expr(primary);
        return parse_atom(primary);
      }
      default:
        return parse_atom(pair);
    }
    // Reached by the levels that hold one operand and no operator. For a plain 1 the loop goes
    // from add_expr through mul_expr and exp_expr to atom_expr without building a node.
    pair = pair.child(0);
  }
}

Result<Expr> parse_in_expr(const Pair& pair) {
  // A single child means there is no IN, and the operand passes through without a node of its own.
  if (pair.child_count() == 1) return parse_add_expr(pair.child(0));
  TRY_ASSIGN(Expr left, parse_add_expr(pair.child(0)));
  TRY_ASSIGN(Expr right, parse_add_expr(pair.child(1)));
  return binary(std::move(left), BinaryOperator::In, std::move(right));
}

// ---- atoms

Result<Expr> parse_list_literal(const Pair& pair) {
  // Children of other rules are skipped, so a literal without an `expr` child gives an empty list.
  std::vector<Expr> items;
  for (Pair child : pair.children()) {
    if (child.rule() != Rule::expr) continue;
    TRY_ASSIGN(Expr item, parse_expr(child));
    items.push_back(std::move(item));
  }
  return Expr(ListExpr{std::move(items)}, span_of_pair(pair));
}

Result<Expr> parse_map_literal(const Pair& pair) {
  std::vector<std::pair<std::string, Expr>> entries;
  for (Pair child : pair.children()) {
    if (child.rule() != Rule::map_pair) continue;
    std::string key = strip_backticks(child.child(0).text());
    TRY_ASSIGN(Expr value, parse_expr(child.child(1)));
    // Entries keep their written order and repeated keys are not merged: {a: 1, a: 2} yields two
    // entries.
    entries.emplace_back(std::move(key), std::move(value));
  }
  return Expr(MapLiteralExpr{std::move(entries)}, span_of_pair(pair));
}

Result<Expr> parse_unary_minus(const Pair& pair) {
  // "- - - x": each sign is one nesting level; the chain is unwound in a loop.
  ExprDepthGuard guard;
  // Filled from the outermost sign inwards.
  std::vector<Span> signs;
  Pair operand = pair;
  while (operand.rule() == Rule::unary_minus_expr) {
    TRY(guard.enter());
    signs.push_back(span_of_pair(operand));
    operand = operand.child(0);  // atom_expr
    // Goes on only when the atom_expr is nothing but another minus. With a postfix step, as in
    // -x.y, `operand` stays on the atom_expr, so the loop ends and the access binds tighter than
    // the sign.
    if (operand.child_count() == 1 && operand.child(0).rule() == Rule::unary_minus_expr)
      operand = operand.child(0);
  }
  TRY_ASSIGN(Expr result, parse_atom(operand));
  // Walked backwards so that the innermost sign wraps the operand first: - - x becomes 0 - (0 -
  // x). There is no negation node; the integer zero and the subtraction both take the span of
  // their sign.
  for (auto span = signs.rbegin(); span != signs.rend(); ++span) {
    result = Expr(BinaryOpExpr{Expr(LiteralExpr{LiteralValue(int64_t{0})}, *span),
                               BinaryOperator::Sub, std::move(result)},
                  *span);
  }
  return result;
}

// Applies the steps from left to right, each taking the tree so far as its base: x.a[0] becomes an
// index into the access of a on x. With no steps it returns the bare atom.
Result<Expr> parse_postfix_chain(const Pair& pair) {
  auto it = pair.children().begin();
  auto end = pair.children().end();
  TRY_ASSIGN(Expr base, parse_atom(*it));
  for (++it; it != end; ++it) {
    Pair step = *it;
    if (step.rule() == Rule::dot_access) {
      // Computed in its own statement because `base` is moved in the expression that builds the
      // node, where the order of argument evaluation is not to be relied on.
      Span span = merge_spans(base.span, span_of_pair(step));
      base =
          Expr(DotAccessExpr{std::move(base), strip_backticks(step.child(0).text()), false}, span);
    } else if (step.rule() == Rule::subscript) {
      TRY_ASSIGN(base, parse_subscript(std::move(base), step));
    }
  }
  return base;
}

bool is_exists_name(std::string_view name) {
  constexpr std::string_view kExists = "exists";
  // The length test comes first because `std::equal` reads as many characters from `kExists` as
  // `name` has.
  return name.size() == kExists.size() &&
         std::equal(name.begin(), name.end(), kExists.begin(), [](char c, char lower) {
           return std::tolower(static_cast<unsigned char>(c)) == lower;
         });
}

// Function calls: the three call rules differ in the name rule, the name's case and DISTINCT.
Result<Expr> parse_call(const Pair& pair, Rule name_rule, bool lower_name, bool record_distinct) {
  FunctionCallExpr call;
  // Keeps the call exactly as written, including case and spacing, which `name` may lose by being
  // lowercased.
  call.original_text = std::string(pair.text());
  for (Pair child : pair.children()) {
    if (child.rule() == name_rule) {
      call.name = std::string(child.text());
      // Set for dotted names; plain names keep the case of the query, which is why the exists test
      // below ignores case.
      if (lower_name)
        std::transform(call.name.begin(), call.name.end(), call.name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    } else if (child.rule() == Rule::function_args) {
      for (Pair arg : child.children()) {
        switch (arg.rule()) {
          case Rule::star:
            call.args.emplace_back(StarExpr{}, span_of_pair(arg));
            break;
          case Rule::distinct_keyword:
            // Dotted calls pass `record_distinct` as false, so a DISTINCT in them leaves no trace
            // in the node.
            if (record_distinct) call.distinct = true;
            break;
          case Rule::expr_list:
            for (Pair e : arg.children()) {
              if (e.rule() != Rule::expr) continue;
              TRY_ASSIGN(Expr value, parse_expr(e));
              call.args.push_back(std::move(value));
            }
            break;
          case Rule::expr: {
            TRY_ASSIGN(Expr value, parse_expr(arg));
            call.args.push_back(std::move(value));
            break;
          }
          default:
            break;
        }
      }
    }
  }
  // exists() of a pattern is the pattern predicate itself: the function would test its true or
  // false value, which is never Null, against Null.
  if (call.args.size() == 1 && !call.distinct && call.args[0].is<PatternPredicateExpr>() &&
      is_exists_name(call.name)) {
    Expr predicate = std::move(call.args[0]);
    // The predicate stands in for the whole call, so its span is widened from the argument to the
    // call, name and brackets included.
    predicate.span = span_of_pair(pair);
    return predicate;
  }
  return Expr(std::move(call), span_of_pair(pair));
}

Result<Expr> parse_case_expr(const Pair& pair) {
  // `operand` stays unset for a CASE without one, and `default_` when there is no ELSE. The
  // alternatives keep the order of the WHEN clauses.
  CaseExpr c;
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::case_operand: {
        TRY_ASSIGN(Expr operand, parse_expr(child.child(0)));
        c.operand = std::move(operand);
        break;
      }
      case Rule::case_when_clause: {
        TRY_ASSIGN(Expr when, parse_expr(child.child(0)));
        TRY_ASSIGN(Expr then, parse_expr(child.child(1)));
        c.alternatives.emplace_back(std::move(when), std::move(then));
        break;
      }
      case Rule::case_else_clause: {
        TRY_ASSIGN(Expr otherwise, parse_expr(child.child(0)));
        c.default_ = std::move(otherwise);
        break;
      }
      default:
        break;
    }
  }
  return Expr(std::move(c), span_of_pair(pair));
}

// The operand inside a `cmp_primary` pair.
Result<Expr> parse_cmp_primary(const Pair& g) {
  switch (g.rule()) {
    case Rule::pattern_predicate:
      return Expr(PatternPredicateExpr{TRY(parse_pattern(g))}, span_of_pair(g));
    case Rule::exists_subquery:
      return parse_exists_subquery(g);
    case Rule::exists_full_subquery:
      return parse_exists_full_subquery(g);
    case Rule::add_expr:
      return parse_add_expr(g);
    case Rule::expr:
      return parse_expr(g);
    default:
      return tl::make_unexpected(unexpected("unexpected cmp_primary: ", g.rule()));
  }
}

// The first `expr` pair at or after `it`, which then stands just past it.
std::optional<Pair> find_expr_child(Pair::Range::iterator& it, Pair::Range::iterator end) {
  for (; it != end; ++it) {
    // The pair is read before the iterator moves on, so a second call finds the next bound and not
    // the same one again.
    if ((*it).rule() == Rule::expr) return *it++;
  }
  return std::nullopt;
}

}  // namespace

// ---- entry points

std::string strip_backticks(std::string_view name) {
  // The size test keeps a lone backtick from counting as both ends. Two backticks give an empty
  // name, and backticks further inside are left alone.
  if (name.size() >= 2 && name.front() == '`' && name.back() == '`')
    return std::string(name.substr(1, name.size() - 2));
  return std::string(name);
}

// Variables go through `row_name` after the strip, while property and map keys use
// `strip_backticks` alone.
std::string variable_name(std::string_view name) { return row_name(strip_backticks(name)); }

Result<Expr> parse_expr(const Pair& pair) {
  // Has to be read before `enter` raises the counter; afterwards it would be false for the
  // outermost call too.
  bool outermost = expr_depth_slot() == 0;
  ExprDepthGuard guard;
  TRY(guard.enter());
  std::optional<SpanIndexScope> spans;
  // The view is stretched back to the first byte of the query, so that pair offsets index into it
  // directly. For a pair at bytes 7 to 12 it covers bytes 0 to 12, enough for any pair inside this
  // expression.
  if (outermost) spans.emplace(std::string_view(pair.text().data() - pair.start(), pair.end()));
  TRY_ASSIGN(Expr result, fold_by_rule(pair, Rule::or_op, BinaryOperator::Or));
  // Chains that the nesting guard does not count (1+1+..., n.a.a..., x[0][0]...) can make
  // trees of any height; every later walk recurses, so the whole tree is measured once here.
  if (outermost) TRY(check_height(result));
  return result;
}

Result<Expr> parse_inner_expr(const Pair& pair) { return parse_expr(pair.child(0)); }

// Goes through `build_level`, so an add_expr without an operator costs a loop step instead of a
// fold.
Result<Expr> parse_add_expr(const Pair& pair) { return build_level(pair); }

Result<Expr> parse_predicate_expr(const Pair& pair) {
  // The operand sits two pairs down, inside the cmp_primary wrapper; a second child, if present,
  // is the suffix that turns it into a predicate.
  TRY_ASSIGN(Expr primary, parse_cmp_primary(pair.child(0).child(0)));
  if (pair.child_count() < 2) return primary;
  Pair suffix = pair.child(1);
  switch (suffix.rule()) {
    case Rule::is_null_suffix:
      return Expr(IsNullExpr{std::move(primary)}, span_of_pair(pair));
    case Rule::is_not_null_suffix:
      return Expr(IsNotNullExpr{std::move(primary)}, span_of_pair(pair));
    case Rule::in_suffix: {
      std::optional<Pair> operand;
      // The operand is searched for by rule because other pairs may stand before it in the suffix.
      for (Pair c : suffix.children()) {
        if (c.rule() == Rule::add_expr) {
          operand = c;
          break;
        }
      }
      TESSARYN_CHECK(operand.has_value(), "in_suffix without operand");
      TRY_ASSIGN(Expr right, parse_add_expr(*operand));
      return binary(std::move(primary), BinaryOperator::In, std::move(right));
    }
    case Rule::string_pred_suffix: {
      // The operator is wrapped once, so its rule is found two levels below the suffix.
      Rule op_rule = suffix.child(0).child(0).rule();
      std::optional<BinaryOperator> op = string_operator(op_rule);
      if (!op) return tl::make_unexpected(unexpected("unexpected string pred op: ", op_rule));
      TRY_ASSIGN(Expr right, parse_add_expr(suffix.child(1)));
      return binary(std::move(primary), *op, std::move(right));
    }
    default:
      return tl::make_unexpected(unexpected("unexpected predicate_expr suffix: ", suffix.rule()));
  }
}

// Takes over `base` and returns it wrapped in an index or slice node. On failure the base is gone,
// which suits `parse_postfix_chain`, as it gives up on the error.
Result<Expr> parse_subscript(Expr base, const Pair& pair) {
  Span span = merge_spans(base.span, span_of_pair(pair));
  Pair form = pair.child(0).child(0);
  switch (form.rule()) {
    case Rule::expr: {
      TRY_ASSIGN(Expr index, parse_expr(form));
      return Expr(IndexExpr{std::move(base), std::move(index)}, span);
    }
    case Rule::slice_full: {
      auto it = form.children().begin();
      auto end = form.children().end();
      // Both searches share one iterator, so their order matters: in x[1..3] the first call finds
      // 1 and the second finds 3.
      std::optional<Pair> first = find_expr_child(it, end);
      std::optional<Pair> second = find_expr_child(it, end);
      TESSARYN_CHECK(first && second, "slice without its bounds");
      TRY_ASSIGN(Expr start, parse_expr(*first));
      TRY_ASSIGN(Expr stop, parse_expr(*second));
      return Expr(SliceExpr{std::move(base), std::move(start), std::move(stop)}, span);
    }
    // Both forms have one bound, and the rule alone says which end it is. The open end is stored
    // as nullopt: x[2..] has start 2 and no stop, x[..2] the reverse.
    case Rule::slice_from:
    case Rule::slice_to: {
      auto it = form.children().begin();
      std::optional<Pair> bound = find_expr_child(it, form.children().end());
      TESSARYN_CHECK(bound.has_value(), "slice without its bound");
      TRY_ASSIGN(Expr value, parse_expr(*bound));
      if (form.rule() == Rule::slice_from)
        return Expr(SliceExpr{std::move(base), std::move(value), std::nullopt}, span);
      return Expr(SliceExpr{std::move(base), std::nullopt, std::move(value)}, span);
    }
    default:
      return tl::make_unexpected(unexpected("unexpected subscript: ", form.rule()));
  }
}

// Besides real atoms this accepts operator-level pairs, so builders can pass on a child without
// knowing its level. A mul_expr or exp_expr with one operand runs its fold without a round and
// yields that operand.
Result<Expr> parse_atom(const Pair& pair) {
  switch (pair.rule()) {
    case Rule::case_expr:
      return parse_case_expr(pair);
    case Rule::expr:
      return parse_expr(pair);
    case Rule::in_expr:
      return parse_in_expr(pair);
    case Rule::add_expr:
      return parse_add_expr(pair);
    case Rule::mul_expr:
      return parse_mul_expr(pair);
    case Rule::exp_expr:
      return parse_exp_expr(pair);
    case Rule::atom_expr:
      return parse_postfix_chain(pair);
    case Rule::unary_minus_expr:
      return parse_unary_minus(pair);
    case Rule::has_label_expr: {
      std::vector<std::string> labels;
      for (Pair label : pair.child(1).children()) labels.emplace_back(label.text());
      return Expr(HasLabelExpr{variable_name(pair.child(0).text()), std::move(labels)},
                  span_of_pair(pair));
    }
    case Rule::dotted_function_call:
      // The flags mean a lowercased name and no record of DISTINCT; the two other call rules below
      // choose the opposite for both.
      return parse_call(pair, Rule::dotted_function_name, true, false);
    case Rule::quantifier_expr:
      return parse_quantifier(pair);
    case Rule::parameter:
      return Expr(ParameterExpr{std::string(pair.child(0).text())}, span_of_pair(pair));
    case Rule::pattern_comprehension:
      return parse_pattern_comprehension(pair);
    case Rule::list_comprehension:
      return parse_list_comprehension(pair);
    case Rule::list_literal:
      return parse_list_literal(pair);
    case Rule::map_literal:
      return parse_map_literal(pair);
    case Rule::property_access:
      return Expr(
          PropertyExpr{variable_name(pair.child(0).text()), strip_backticks(pair.child(1).text())},
          span_of_pair(pair));
    case Rule::variable:
      return Expr(VariableExpr{variable_name(pair.child(0).text())}, span_of_pair(pair));
    case Rule::star:
      return Expr(StarExpr{}, span_of_pair(pair));
    case Rule::function_call:
      return parse_call(pair, Rule::function_name, false, true);
    case Rule::unknown_function_call:
      return parse_call(pair, Rule::plain_ident, false, true);
    case Rule::literal:
      return parse_literal(pair);
    default:
      return tl::make_unexpected(unexpected("unexpected expr: ", pair.rule()));
  }
}

}  // namespace tessaryn::cypher
