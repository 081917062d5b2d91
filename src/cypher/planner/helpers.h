// Planner helpers shared by the statement, pattern and WITH planning: scope sets and the
// variable-kind map, the planner's query errors, projection and aggregation planning (RETURN
// tails, aggregate splitting and the expression walkers), SKIP/LIMIT counts, conjuncts, and
// the checks and index choice that run before and during planning.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/plan.h"
#include "error.h"
#include "storage/index.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// The names bound at one point of a statement. Iterates in byte order, so suggestions among
// equally close names are the same on every run.
using ScopeSet = std::set<std::string, std::less<>>;
// Pattern variable name to its kind.
using VarKindMap = std::map<std::string, VarKind, std::less<>>;

// A planner refusal: kind, code and phase as the refusing rule gives them, no hint, no span.
Error query_error(QueryErrorKind kind, QueryErrorCode code, ErrorPhase phase, std::string message);
// The "expression tree depth" limit error of a recursive walk that ran short of stack at
// `depth` levels.
Error expression_too_deep(std::uint64_t depth);

// `s` with the ASCII letters A-Z lowered; every other byte kept.
std::string ascii_lower(std::string_view s);
// Sorts ascending by bytes (a prefix first); equal texts keep their order.
void sort_strings(std::vector<std::string>& strings);

// ---- projection and aggregation

// The aggregate function a name calls (ASCII case folded), or none.
std::optional<AggregateFunction> aggregate_kind(std::string_view name);
// Whether `e` is itself a call of an aggregate function.
bool is_aggregate_call(const Expr& e);

// The expression walkers. Case, subscripts, slices and `.key` are entered like the other
// compound kinds; list comprehensions and quantifiers only through their list expression
// (collect_aggregate_calls also through a quantifier's predicate).
bool contains_aggregate(const Expr& e);
void collect_aggregate_calls(const Expr& e, std::vector<const Expr*>& out);
void collect_aggregate_exprs(const Expr& e, std::vector<AggregateItem>& out);
// The parts of `e` outside aggregate calls that the walk does not take apart: variables,
// property accesses, and compound parts without an aggregate inside.
void collect_non_aggregated_vars(const Expr& e, std::vector<const Expr*>& out);
bool contains_rand(const Expr& e);

struct AggregationSplit {
  std::vector<Expr> group_keys;
  std::vector<AggregateItem> aggregates;
};
// Grouping keys and aggregates of a projection list; refuses nested aggregates, rand() inside
// an aggregate (for every aggregate call) and items that mix aggregates with parts that are not
// grouping keys.
Result<AggregationSplit> split_aggregation(const std::vector<ReturnItem>& items);

// alias -> copy of the item's expression; a later item with the same alias wins.
void build_alias_map(const std::vector<ReturnItem>& items, std::map<std::string, Expr>& out);

// A copy of `e` in which each projection alias reads what its item projects, for operators that
// run below the projection: a variable naming an alias becomes the item's expression; alias.k
// becomes v.k for an alias of variable v, else (item).k. The alias of an item that is itself an
// aggregate call is kept, since the Aggregate's column bears it. A comprehension or quantifier
// variable that shadows an alias hides it; patterns and subqueries are copied as they are.
// `first_wins` picks which of two items with one alias counts.
Expr inline_projection_aliases(const Expr& e, const std::vector<ReturnItem>& items,
                               bool first_wins = true);

// The RETURN tail over `input`: [Aggregate] [Sort] Project [Distinct] [Skip] [Limit].
Result<PlanOp> plan_return_projection(sqlite::Connection& conn, PlanOp input,
                                      const ReturnClause& clause,
                                      const std::vector<SortItem>& order_by,
                                      const std::optional<Expr>& skip,
                                      const std::optional<Expr>& limit);

// ---- SKIP/LIMIT and conjuncts

// The row count of a SKIP or LIMIT expression, evaluated now with the parameters of the
// statement being planned (current_params_slot).
Result<std::uint64_t> eval_skip_limit(const Expr& e, sqlite::Connection& conn);
// The operands of nested ANDs, left to right, as copies.
std::vector<Expr> split_conjuncts(const Expr& e);
// ((c1 AND c2) AND c3)...; none for an empty list.
std::optional<Expr> combine_conjuncts(std::vector<Expr> conjuncts);
Expr fold_and(Expr so_far, Expr next);

// ---- checks that run before planning; each returns the first error in its walk order

// The kinds of the patterns' variables, refusing a name used with two kinds and a
// relationship variable used twice; `kinds` keeps what it gained, also on an error.
Result<void> check_pattern_var_kinds(const std::vector<Pattern>& patterns, VarKindMap& kinds);
Result<VarKindMap> pattern_var_kinds(const std::vector<Pattern>& patterns);
// Unknown functions, argument counts, argument kinds, path properties, quantifier arithmetic.
Result<void> check_expression(const Expr& e, const VarKindMap& kinds);
Result<void> check_no_pattern_expr(const Expr& e);
// Pattern predicates in a WHERE: a bound single node, unbound variables.
Result<void> check_predicate_expr(const Expr& e, const ScopeSet& scope);
Result<void> check_no_aggregate_in_list_comprehension(const Expr& e);
// Every variable and property base of `e` is in scope.
Result<void> check_vars_in_scope(const Expr& e, const ScopeSet& scope);
Result<void> check_return_items(const std::vector<ReturnItem>& items, const ScopeSet& scope);
// No two columns of one projection share a name.
Result<void> check_unique_columns(const std::vector<ReturnItem>& items);
Result<void> check_order_by_return(const std::vector<ReturnItem>& items,
                                   const std::vector<SortItem>& order_by);
Result<void> check_order_by_aggregates(const std::vector<SortItem>& order_by);
Result<void> check_order_by_distinct(const std::vector<ReturnItem>& items,
                                     const std::vector<SortItem>& order_by, bool distinct);
// The write-clause checks: CREATE relationships with one type and a direction and property
// values in scope; MERGE relationships with one type and ON CREATE/ON MATCH items in scope;
// MERGE on bound variables; DELETE targets that can be entities; SET items on bound variables.
Result<void> check_create_patterns(const std::vector<Pattern>& patterns, const ScopeSet& scope);
Result<void> check_merge_pattern(const Pattern& pattern, const ScopeSet& scope,
                                 const std::vector<SetItem>& on_create,
                                 const std::vector<SetItem>& on_match);
Result<void> check_merge_bound_vars(const Pattern& pattern, const ScopeSet& scope);
Result<void> check_delete_targets(const std::vector<Expr>& exprs, const ScopeSet& scope);
Result<void> check_set_items(const std::vector<SetItem>& items, const ScopeSet& scope);

// ---- index choice for equality predicates

// Property name to the key it is fixed to, for one node variable.
using IndexKeyMap = std::map<std::string, IndexKeyValue, std::less<>>;

// The key a literal or parameter gives; none for any other expression.
std::optional<IndexKeyValue> index_key_value(const Expr& value);

struct EqualityKey {
  std::string variable;
  std::string property;
  IndexKeyValue value;
};
// v.p = literal or parameter (either side), the shape an index lookup can answer.
std::optional<EqualityKey> equality_predicate_key(const Expr& e);

struct IndexChoice {
  const IndexInfo* index = nullptr;
  std::size_t prefix = 0;  // how many leading index properties the keys fix (at least 1)
};
// The best index of `indexes` for `keys`: longest covered prefix, then fewest properties, then
// the smaller joined property list, then the first met.
std::optional<IndexChoice> pick_index_for_equality_preds(const std::vector<IndexInfo>& indexes,
                                                         const IndexKeyMap& keys);
// Replaces the labelled Scan of `variable` in `plan` by an IndexLookup when an index serves the
// keys, searching through Expand, Filter and both sides of CrossProduct only. Returns the
// properties the lookup covers, in index order, or none (the plan unchanged).
std::optional<std::vector<std::string>> plan_index_lookup(sqlite::Connection& conn, PlanOp& plan,
                                                          std::string_view variable,
                                                          const IndexKeyMap& keys);

}  // namespace tessaryn::cypher
