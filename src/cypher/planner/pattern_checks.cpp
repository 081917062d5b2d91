// Pattern and clause checks: one kind per pattern variable, relationship variables used once,
// names bound before a pattern used as what they cannot hold, MERGE and CREATE relationship
// shapes, MERGE on bound variables, DELETE targets, and the variables SET items name.
#include <deque>
#include <optional>

#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"

namespace tessaryn::cypher {

namespace {

// Errors built here belong to the Parse phase, though the checks run on the finished statement
// tree; only kind_conflict_error below reports another phase, SemanticAnalysis.
Error clause_error(QueryErrorCode code, std::string message) {
  return query_error(QueryErrorKind::SyntaxError, code, ErrorPhase::Parse, std::move(message));
}

// The message is the bare name with no text around it.
Error unbound(std::string_view name) {
  return clause_error(QueryErrorCode::UndefinedVariable, std::string(name));
}

// The spelled-out return type keeps this a reference into the element; with a deduced type the
// lambda would return a copy. The result is valid only as long as `element` lives. The cast to the
// base gives std::visit the plain variant.
const std::optional<std::string>& element_variable(const PatternElement& element) {
  return std::visit([](const auto& e) -> const std::optional<std::string>& { return e.variable; },
                    static_cast<const PatternElement::variant&>(element));
}

// SET, ON CREATE SET and ON MATCH SET items against `scope`; only property assignments get the
// pattern-expression test when `pattern_test` is set.
Result<void> check_items(const std::vector<SetItem>& items, const ScopeSet& scope,
                         bool pattern_test) {
  // Items are checked in order and the first failure ends the check, so later items go unreported.
  for (const SetItem& item : items) {
    TRY(std::visit(
        [&](const auto& i) -> Result<void> {
          // The target name is tested before the value, so for an item with both unbound the
          // target is the one reported.
          if (!scope.contains(i.variable)) return tl::make_unexpected(unbound(i.variable));
          using I = std::decay_t<decltype(i)>;
          // Three cases follow: a property assignment has its value's names checked and, if asked,
          // the pattern-expression test; SetLabels has no value to check; the remaining kinds have
          // only their value's names checked.
          if constexpr (std::is_same_v<I, Assignment>) {
            TRY(check_vars_in_scope(i.value, scope));
            if (pattern_test) TRY(check_no_pattern_expr(i.value));
          } else if constexpr (!std::is_same_v<I, SetLabels>) {
            TRY(check_vars_in_scope(i.value, scope));
          }
          return {};
        },
        static_cast<const SetItem::variant&>(item)));
  }
  return {};
}

Error kind_conflict_error(std::string_view name) {
  return query_error(QueryErrorKind::SyntaxError, QueryErrorCode::Other,
                     ErrorPhase::SemanticAnalysis,
                     "variable '" + std::string(name) + "' already defined with a different type");
}

// A name a list comprehension or quantifier binds around an expression, and those around it.
struct OwnName {
  // A view, not a copy: the expression that owns the name has to outlive this link.
  std::string_view name;
  // Null at the outermost binding. Links point outwards only, so several operands can share one
  // chain and each still sees just the names around it.
  const OwnName* around;
};

// Walks from the innermost binding outwards. A null `own` means nothing is bound around the
// expression and gives false.
bool is_own_name(std::string_view name, const OwnName* own) {
  for (; own != nullptr; own = own->around) {
    if (own->name == name) return true;
  }
  return false;
}

// The patterns of a pattern expression against the names bound before it: each node and
// relationship variable, unless `hidden` or `own` binds it anew, must fit the kind `kinds` gives
// it and be no name `projected` holds as a scalar (a variable-length relationship may stand for a
// list, so only its kind is checked).
Result<void> check_expression_patterns(std::span<const Pattern> patterns, const BoundKinds& bound,
                                       const ScopeSet& hidden, const OwnName* own) {
  for (const Pattern& pattern : patterns) {
    for (const PatternElement& element : pattern.elements) {
      const auto& variable = element_variable(element);
      // A name bound anew inside the expression has nothing to do with the outer one, so neither
      // test below applies. In [n IN xs WHERE (n)-->()] the n of the pattern is the list element,
      // whatever kind an outer n has.
      if (!variable || hidden.contains(*variable) || is_own_name(*variable, own)) continue;
      const auto* rel = std::get_if<RelPattern>(&element);
      const VarKind kind = rel == nullptr ? VarKind::Node : VarKind::Relationship;
      // A name missing from `kinds` is no conflict. For one present, the kind is tested first, so
      // a name failing both tests is reported as a kind conflict.
      const auto found = bound.kinds.find(*variable);
      if (found != bound.kinds.end() && found->second != kind) {
        return tl::make_unexpected(kind_conflict_error(*variable));
      }
      // A false flag marks a scalar. A name that is absent, or present with true, passes.
      const auto flag = bound.projected.find(*variable);
      if (flag != bound.projected.end() && !flag->second && (rel == nullptr || !rel->var_length)) {
        return tl::make_unexpected(scalar_rebinding_error(*variable));
      }
    }
  }
  return {};
}

}  // namespace

Error scalar_rebinding_error(std::string_view name) {
  return clause_error(QueryErrorCode::VariableTypeConflict,
                      "variable `" + std::string(name) + "` already defined as a scalar value");
}

// For the patterns of a clause rather than of an expression: no enclosing expression can bind a
// name anew here, so every node and relationship variable is looked up. A false entry in
// `projected` marks a scalar and is refused.
Result<void> refuse_scalar_rebinding(const std::vector<Pattern>& patterns,
                                     const ProjectedNames& projected) {
  for (const Pattern& pattern : patterns) {
    for (const PatternElement& element : pattern.elements) {
      const auto* rel = std::get_if<RelPattern>(&element);
      // A variable-length relationship may stand for a list, which a projected value can be, so
      // its variable is exempt.
      if (rel != nullptr && rel->var_length) continue;
      const auto& variable = element_variable(element);
      if (!variable) continue;
      auto found = projected.find(*variable);
      if (found != projected.end() && !found->second) {
        return tl::make_unexpected(scalar_rebinding_error(*variable));
      }
    }
  }
  return {};
}

// Depth-first walk over the expressions with an explicit stack, so deep nesting does not consume
// the call stack. Each entry carries the chain of names bound around it, which
// check_expression_patterns consults. The first conflict found ends the walk.
Result<void> check_pattern_expr_bindings(std::span<const Expr* const> roots,
                                         const BoundKinds& bound, const ScopeSet& hidden) {
  // With no kinds and no projected names nothing can conflict, so the walk is skipped.
  if (bound.kinds.empty() && bound.projected.empty()) return {};
  std::deque<OwnName> own_names;  // stable addresses for the walk's lifetime
  std::vector<std::pair<const Expr*, const OwnName*>> stack;
  // Pushed last to first, so that the first root is popped first and its error is the one
  // reported.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(*it, nullptr);
  ExprChildren children;
  while (!stack.empty()) {
    // Copied out, not referenced: pop_back destroys the entry, and the pushes below may reallocate
    // the stack.
    const auto [e, own] = stack.back();
    stack.pop_back();
    children.clear();
    const OwnName* inner = own;  // the names of the scoped operands pushed below
    std::size_t unscoped = 0;    // how many leading operands see `own` alone
    if (const auto* pc = e->as<PatternComprehensionExpr>()) {
      // A span of one over the pattern in place, without copying it. Unlike a subquery, this
      // branch goes on to collect the child expressions, so pattern expressions nested among them
      // are checked too.
      TRY(check_expression_patterns(std::span(&pc->pattern, 1), bound, hidden, own));
    } else if (const auto* pp = e->as<PatternPredicateExpr>()) {
      TRY(check_expression_patterns(std::span(&pp->pattern, 1), bound, hidden, own));
    } else if (const auto* ex = e->as<ExistsExpr>()) {
      TRY(check_expression_patterns(ex->patterns, bound, hidden, own));
    } else if (const auto* sub = e->as<ExistsSubqueryExpr>()) {
      // The subquery's first MATCH sees the names bound before it; its later clauses may bind
      // them anew, and are not looked at.
      const auto* m = sub->statement.empty() ? nullptr : sub->statement->as<MatchStatement>();
      // Null when the subquery is empty or does not start with a MATCH; it then passes without any
      // check.
      if (m != nullptr) {
        TRY(check_expression_patterns(m->patterns, bound, hidden, own));
        for (const OptionalMatch& optional : m->optional_patterns) {
          TRY(check_expression_patterns(optional.patterns, bound, hidden, own));
        }
      }
      // Skips the child collection below, so nothing inside the subquery gets onto the stack.
      continue;
    } else if (const auto* lc = e->as<ListComprehensionExpr>()) {
      unscoped = 1;  // the list expression
      // The list itself is evaluated before the variable exists, so only the operands after it see
      // the new name. This relies on collect_child_exprs giving the list expression first.
      inner = &own_names.emplace_back(OwnName{lc->variable, own});
    } else if (const auto* q = e->as<QuantifierExpr>()) {
      unscoped = 1;
      inner = &own_names.emplace_back(OwnName{q->variable, own});
    }
    collect_child_exprs(*e, children);
    // Backwards, so the first child is popped next. The test reads i before the decrement, so the
    // unsigned index stops at 0 and an empty list runs no turn. With three children and `unscoped`
    // 1, children 2 and 1 are pushed with `inner`, then child 0 with `own`.
    for (std::size_t i = children.size(); i-- > 0;) {
      stack.emplace_back(children[i], i < unscoped ? own : inner);
    }
  }
  return {};
}

// `kinds` grows from one OPTIONAL MATCH to the next, so a name bound by an earlier one must keep
// its kind in the later ones.
Result<void> check_optional_match_kinds(const std::vector<OptionalMatch>& optionals,
                                        VarKindMap& kinds, const ProjectedNames& projected) {
  std::vector<const Expr*> exprs;
  for (const OptionalMatch& optional : optionals) {
    TRY(refuse_scalar_rebinding(optional.patterns, projected));
    // Has to come before the expression check below, which then knows the kinds of the names this
    // very part binds.
    TRY(check_pattern_var_kinds(optional.patterns, kinds));
    exprs.clear();
    for (const Pattern& pattern : optional.patterns) collect_pattern_exprs(pattern, exprs);
    if (optional.where_clause) exprs.push_back(&*optional.where_clause);
    TRY(check_pattern_expr_bindings(exprs, BoundKinds{kinds, projected}));
  }
  return {};
}

// Main patterns and WHERE come first, the OPTIONAL MATCH parts last: the WHERE is checked without
// the kinds that the optional parts add, while those parts see all the main patterns bound.
Result<void> check_match_clause_kinds(const std::vector<Pattern>& patterns,
                                      const std::vector<OptionalMatch>& optionals,
                                      const std::optional<Expr>& where, VarKindMap& kinds,
                                      const ProjectedNames& projected) {
  TRY(refuse_scalar_rebinding(patterns, projected));
  TRY(check_pattern_var_kinds(patterns, kinds));
  std::vector<const Expr*> exprs;
  for (const Pattern& pattern : patterns) collect_pattern_exprs(pattern, exprs);
  if (where) exprs.push_back(&*where);
  TRY(check_pattern_expr_bindings(exprs, BoundKinds{kinds, projected}));
  return check_optional_match_kinds(optionals, kinds, projected);
}

Result<void> check_with_items_bindings(const WithClause& with, const BoundKinds& before) {
  std::vector<const Expr*> exprs;
  for (const ReturnItem& item : with.items) exprs.push_back(&item.expr);
  return check_pattern_expr_bindings(exprs, before);
}

Result<void> check_with_filter_bindings(const WithClause& with, const BoundKinds& after) {
  std::vector<const Expr*> exprs;
  for (const SortItem& sort : with.order_by) exprs.push_back(&sort.expr);
  if (with.where_clause) exprs.push_back(&*with.where_clause);
  return check_pattern_expr_bindings(exprs, after);
}

// `kinds` is input and output: names bound earlier come in, new ones are added. On failure it
// keeps whatever was added before the conflict.
Result<void> check_pattern_var_kinds(const std::vector<Pattern>& patterns, VarKindMap& kinds) {
  // A snapshot of the relationship names bound before this list. It must be taken before the loop,
  // since `kinds` then gains the new ones and can no longer tell the two apart.
  ScopeSet before;
  for (const auto& [name, kind] : kinds) {
    if (kind == VarKind::Relationship) before.insert(name);
  }
  auto conflict = [](const std::string& name) {
    return tl::make_unexpected(kind_conflict_error(name));
  };
  for (const Pattern& pattern : patterns) {
    if (pattern.path_variable) {
      auto [it, inserted] = kinds.try_emplace(*pattern.path_variable, VarKind::Path);
      if (!inserted && it->second != VarKind::Path) return conflict(*pattern.path_variable);
    }
    for (const PatternElement& element : pattern.elements) {
      const auto& variable = element_variable(element);
      if (!variable) continue;
      const bool is_node = std::holds_alternative<NodePattern>(element);
      const VarKind kind = is_node ? VarKind::Node : VarKind::Relationship;
      auto [it, inserted] = kinds.try_emplace(*variable, kind);
      if (inserted) continue;
      if (it->second != kind) return conflict(*variable);
      // Nodes may repeat freely, relationships may not. In (a)-[r]->(b)-[r]->(c) the first r is
      // inserted, the second is found with the right kind but is not in `before`, and fails. An r
      // bound by an earlier clause is in `before` and passes.
      if (!is_node && !before.contains(*variable)) {
        return tl::make_unexpected(clause_error(
            QueryErrorCode::VariableAlreadyBound,
            "cannot use relationship variable '" + *variable + "' more than once in a pattern"));
      }
    }
  }
  return {};
}

// Starts from no names at all, so a relationship variable occurring twice in the list fails.
Result<VarKindMap> pattern_var_kinds(const std::vector<Pattern>& patterns) {
  VarKindMap kinds;
  TRY(check_pattern_var_kinds(patterns, kinds));
  return kinds;
}

Result<void> check_merge_pattern(const Pattern& pattern, const ScopeSet& scope,
                                 const std::vector<SetItem>& on_create,
                                 const std::vector<SetItem>& on_match) {
  // A copy, so that ON CREATE and ON MATCH items can read the names the pattern binds while the
  // caller's scope stays unchanged.
  ScopeSet extended = scope;
  for (const PatternElement& element : pattern.elements) {
    const auto* rel = std::get_if<RelPattern>(&element);
    // Refuses both a relationship without a type and one with alternatives, such as A|B with size
    // 2.
    if (rel != nullptr && rel->rel_types.size() != 1) {
      return tl::make_unexpected(
          clause_error(QueryErrorCode::NoSingleRelationshipType,
                       "a relationship must have exactly one type in MERGE"));
    }
    if (const auto& variable = element_variable(element)) extended.insert(*variable);
  }
  TRY(check_items(on_create, extended, false));
  TRY(check_items(on_match, extended, false));
  return {};
}

Result<void> check_merge_bound_vars(const Pattern& pattern, const ScopeSet& scope) {
  auto bound = [](const std::string& name) {
    return tl::make_unexpected(clause_error(QueryErrorCode::VariableAlreadyBound,
                                            "variable `" + name + "` already bound"));
  };
  const auto& elements = pattern.elements;
  // A lone node that is already bound leaves MERGE nothing to find or create.
  if (elements.size() == 1) {
    const auto& variable = element_variable(elements[0]);
    if (variable && scope.contains(*variable)) return bound(*variable);
  } else if (elements.size() == 3) {
    for (const PatternElement& element : elements) {
      const auto& variable = element_variable(element);
      if (!variable || !scope.contains(*variable)) continue;
      // In a node, relationship, node pattern a bound node may serve as an endpoint if it carries
      // no labels; a bound relationship is always refused.
      const auto* node = std::get_if<NodePattern>(&element);
      if (node == nullptr || !node->labels.empty()) return bound(*variable);
    }
  }
  return {};
}

Result<void> check_create_patterns(const std::vector<Pattern>& patterns, const ScopeSet& scope) {
  // The names the patterns bind, seen by the elements after them: the scope with them is made
  // only for a value that reads one, so that a statement of many CREATE clauses does not copy
  // its growing scope once per clause.
  ScopeSet added;
  std::optional<ScopeSet> extended;
  auto check = [&](const Expr& value) -> Result<void> {
    // A failure here is final only while `added` is empty; otherwise the value is tried again with
    // the added names, and that second result is returned.
    Result<void> checked = check_vars_in_scope(value, scope);
    if (checked || added.empty()) return checked;
    if (!extended) {
      extended = scope;
      extended->insert(added.begin(), added.end());
    }
    return check_vars_in_scope(value, *extended);
  };
  for (const Pattern& pattern : patterns) {
    for (const PatternElement& element : pattern.elements) {
      const PropertyExprMap* properties = nullptr;
      if (const auto* node = std::get_if<NodePattern>(&element)) {
        properties = &node->properties;
      } else {
        const auto& rel = std::get<RelPattern>(element);
        if (rel.rel_types.size() != 1) {
          return tl::make_unexpected(
              clause_error(QueryErrorCode::NoSingleRelationshipType,
                           "a relationship must have exactly one type in CREATE"));
        }
        if (rel.direction == Direction::Undirected) {
          return tl::make_unexpected(clause_error(QueryErrorCode::RequiresDirectedRelationship,
                                                  "only directed relationships are supported in "
                                                  "CREATE"));
        }
        properties = &rel.properties;
      }
      // Runs before the element's own variable is added, so a new a cannot be read in (a {x:
      // a.y}), while in (a {x: 1}), (b {y: a.x}) the value a.x fails on `scope` and passes on
      // `extended`.
      for (const auto& [key, value] : properties->entries) TRY(check(value));
      if (const auto& variable = element_variable(element);
          variable && !scope.contains(*variable)) {
        added.insert(*variable);
        // `extended` is built only once, so each later name must be added to it as well or values
        // after it would be refused.
        if (extended) extended->insert(*variable);
      }
    }
  }
  return {};
}

Result<void> check_delete_targets(const std::vector<Expr>& exprs, const ScopeSet& scope) {
  for (const Expr& e : exprs) {
    // Refused by the form of the expression alone, before any name is looked up.
    if (e.is<LiteralExpr>() || e.is<BinaryOpExpr>()) {
      return tl::make_unexpected(clause_error(QueryErrorCode::InvalidArgumentType,
                                              "DELETE requires a node, relationship, or path"));
    }
    if (e.is<HasLabelExpr>()) {
      return tl::make_unexpected(clause_error(QueryErrorCode::InvalidDelete,
                                              "cannot delete a label predicate expression"));
    }
    // Strips the indexes down to what they apply to: xs[0][1] leads to xs, whose name is then
    // checked.
    const Expr* target = &e;
    while (const auto* index = target->as<IndexExpr>()) target = &*index->expr;
    std::string_view name;
    if (const auto* v = target->as<VariableExpr>()) {
      name = v->name;
    } else if (const auto* p = target->as<PropertyExpr>()) {
      // For a property access the name to look up is the variable it reads from, not the property
      // key.
      name = p->variable;
    } else {
      continue;
    }
    if (!scope.contains(name)) return tl::make_unexpected(unbound(name));
  }
  return {};
}

// Applies the pattern-expression test to assigned property values, which check_merge_pattern
// leaves out for its ON CREATE and ON MATCH items.
Result<void> check_set_items(const std::vector<SetItem>& items, const ScopeSet& scope) {
  return check_items(items, scope, true);
}

}  // namespace tessaryn::cypher
