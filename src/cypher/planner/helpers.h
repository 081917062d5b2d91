// Planner helpers shared by the statement, pattern and WITH planning: scope sets and the
// variable-kind map, the planner's query errors, projection and aggregation planning (RETURN
// tails, aggregate splitting and the expression walkers), SKIP/LIMIT counts, conjuncts, and
// the checks and index choice that run before and during planning.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/plan.h"
#include "error.h"
#include "function_ref.h"
#include "storage/index.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// The names bound at one point of a statement. Iterates in byte order, so suggestions among
// equally close names are the same on every run.
using ScopeSet = std::set<std::string, std::less<>>;
// Pattern variable name to its kind.
using VarKindMap = std::map<std::string, VarKind, std::less<>>;
// Name to false when the value a WITH projected under it can never be a node, a relationship or
// Null (a scalar).
using ProjectedNames = std::map<std::string, bool, std::less<>>;
// What the planner knows, at one point of a statement, of what the names bound before it hold:
// the kind a pattern gave each, and which the latest WITH projected as a scalar.
struct BoundKinds {
  const VarKindMap& kinds;
  const ProjectedNames& projected;
};

// A planner refusal: kind, code and phase as the refusing rule gives them, no hint, no span.
Error query_error(QueryErrorKind kind, QueryErrorCode code, ErrorPhase phase, std::string message);
// The same with a hint and the position of `span` (none when all its fields are 0).
Error query_error(QueryErrorKind kind, QueryErrorCode code, ErrorPhase phase, std::string message,
                  std::optional<std::string> hint, const Span& span);
// The "expression tree depth" limit error of a recursive walk that ran short of stack at
// `depth` levels.
Error expression_too_deep(std::uint64_t depth);

// Whether `e` reads only columns named in it, so that it gives the same answer wherever those
// columns hold the same values: no pattern or subquery (they read the graph from the row's nodes,
// and bind names of their own), no function whose result may differ between calls (rand) or that
// reads an aggregate's column back. Each name it reads, a comprehension's own variable included,
// is passed to `read`, which returns false to refuse it.
bool reads_only_named_columns(const Expr& e, FunctionRef<bool(std::string_view)> read);
// Whether `e` reads nothing of the row it is evaluated on (literals, parameters and what is made
// of them alone, the variables of its own comprehensions and quantifiers among them: `[x IN $l |
// x + 1]`): it gives the same answer on every row.
bool reads_no_row(const Expr& e);

// `s` with the ASCII letters A-Z lowered; every other byte kept.
std::string ascii_lower(std::string_view s);
// Sorts ascending by bytes (a prefix first); equal texts keep their order.
void sort_strings(std::vector<std::string>& strings);

// ---- projection and aggregation

// The aggregate function a name calls (ASCII case folded), or none.
std::optional<AggregateFunction> aggregate_kind(std::string_view name);
// Whether `e` is itself a call of an aggregate function.
bool is_aggregate_call(const Expr& e);
// Whether a projection may take `e`'s value from an input column named by its text: a variable's
// own column, a property access's bound column, an aggregate call's result. Any other expression
// may print like a column of something else (every CASE prints as "CASE", a variable may be named
// `CASE`), so it is evaluated.
bool text_names_column(const Expr& e);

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
// The items of a projection with `*` spelled out as the names in `scope`: a variable item for
// each name, in place of the star, in ascending byte order of the names as written (WrittenOrder).
// A name that another item also takes as its column is the later one's, as each item's columns
// replace those before them: an item after the star keeps it (the star leaves it out), one before
// the star gives it up (it is left out). So the rows of an aggregation group by each name as when
// they are listed, and the value a name ends with replaces its binding whole. Items without a star,
// or without a known scope, are returned as they are.
std::vector<ReturnItem> spell_out_star(const std::vector<ReturnItem>& items, const ScopeSet* scope);
// Whether another item of a projection with `*` takes as its column a name of `scope`, one that
// the star stands for: the star is then spelled out, so that the binding and the item's value
// never mix their columns under the name.
bool star_shares_a_name(const std::vector<ReturnItem>& items, const ScopeSet* scope);
// Grouping keys and aggregates of a projection list; refuses nested aggregates, rand() inside
// an aggregate (for every aggregate call) and items that mix aggregates with parts that are not
// grouping keys.
Result<AggregationSplit> split_aggregation(const std::vector<ReturnItem>& items);

// alias -> copy of the item's expression; a later item with the same alias wins.
void build_alias_map(const std::vector<ReturnItem>& items, std::map<std::string, Expr>& out);

// A copy of `e` in which each projection alias reads what its item projects, for operators that
// run below the projection: a variable naming an alias becomes the item's expression; alias.k
// becomes v.k for an alias of variable v, else (item).k. The alias of an item that is itself an
// aggregate call is kept, since the Aggregate's column bears it, and a call equal to such an
// item reads that column by its alias; the alias of an item that reads an aggregate's hidden
// column becomes that read where it stands whole, and is kept under a property or label test,
// as a call's is. A comprehension or quantifier variable that shadows an alias hides it;
// patterns and subqueries are copied as they are.
// `first_wins` picks which of two items with one alias counts. A part written as the
// expression of an item of `written` (no variable, no aggregate) stays as written: below the
// projection it computes that item's value, though an alias reuses a name it reads.
Expr inline_projection_aliases(const Expr& e, const std::vector<ReturnItem>& items,
                               bool first_wins = true,
                               const std::vector<ReturnItem>* written = nullptr);
// The ORDER BY of a projection as the Sort over `input` (the operator below the projection)
// evaluates it: aliases inlined, except in a part written as an item's expression, which reads
// that item; and when `input` is an Aggregate, every part equal to a computed grouping key read
// from the key's column, since the variables it was computed from are gone.
std::vector<SortItem> sort_items_below_projection(const std::vector<SortItem>& order_by,
                                                  const std::vector<ReturnItem>& items,
                                                  const PlanOp& input);
// What an expression reads of the row it runs on. A comprehension's or quantifier's variable is
// no name of the row where it is bound.
struct RowReads {
  // Variables, property bases and label tests outside pattern expressions, and inside them.
  ScopeSet names;
  ScopeSet in_patterns;
  // The named elements and path variables of its patterns: each reads the row's name where the
  // row has one, and is the pattern's own otherwise.
  ScopeSet elements;
  // It holds an EXISTS subquery, which may read any name of the row.
  bool subquery = false;
};
RowReads row_reads(const Expr& e);
// Whether an alias of `items` stands inside a pattern expression of `e`: in its pattern, or
// anywhere in the expressions it holds. Inlining cannot reach there, so such a WHERE or sort key
// runs on the projected columns instead. A subquery may read any of them.
bool alias_in_pattern_expr(const Expr& e, const std::vector<ReturnItem>& items);
// The names of `available` that `exprs` read but a projection of `items` does not hand on, for
// the projection to carry beside its items while they run on its rows: a variable, a property
// access, a label test or a pattern's element reads a name; a subquery may read any. None when
// an item is `*`.
std::vector<std::string> names_carried_beside(std::span<const Expr* const> exprs,
                                              const std::vector<ReturnItem>& items,
                                              const ScopeSet& available);
// An ORDER BY whose pattern expressions must see the projection's names (an alias in a pattern
// expression; any pattern after DISTINCT, whose rows hold only what they hand on) sorts the
// projected rows: `keys` read the projected columns, each part written as an aliased item's
// expression reading that item's column, and the projection carries `carried`, the incoming
// names they read besides, until the Sort has run.
struct SortOverProjection {
  std::vector<SortItem> keys;
  std::vector<std::string> carried;
};
// None when the ORDER BY sorts below the projection (sort_items_below_projection): it needs no
// projected name, or (without aggregation or DISTINCT) the names in scope are unknown. `input`:
// the operator below the projection, whose Aggregate's columns hold the aggregates of the keys
// that no item computes.
std::optional<SortOverProjection> sort_over_projection(const std::vector<SortItem>& order_by,
                                                       const std::vector<ReturnItem>& items,
                                                       bool aggregates, bool distinct,
                                                       const ScopeSet* scope, const PlanOp& input);
// The items of a projection as it reads them over `input`, the operator below it: when that is
// an Aggregate or a Sort over one, every part of an item equal to a computed grouping key, the
// whole item included, reads the key's column (see group_key_column), every aggregate call whose
// aggregate is held in a hidden column reads that column (see aggregate_columns), and an
// unaliased item so rewritten keeps its text as its column name. Other aggregate calls stay:
// their columns bear their names.
std::vector<ReturnItem> items_read_over(const std::vector<ReturnItem>& items, const PlanOp& input);
// Adds to `aggregates` each aggregate call of the sort keys that none of them makes already, so
// that the keys read its column over the Aggregate.
Result<void> aggregate_sort_calls(const std::vector<SortItem>& order_by,
                                  std::vector<AggregateItem>& aggregates);
// The WHERE of a WITH without aggregation, rewritten to run below its projection: aliases
// inlined, a later item with the same alias winning.
Expr substitute_aliases(const Expr& e, const std::vector<ReturnItem>& items);

// The RETURN tail over `input`: [Aggregate] [Sort] Project [Distinct] [Skip] [Limit], with the
// checks of its items and ORDER BY, alike for the MATCH, UNWIND, writing and chained statements.
// `scope`, when known, holds the names bound before the RETURN: its items are checked against
// them (check_return_items), and its ORDER BY, which may read them besides the aliases
// (check_return_order_by). `bound`, when known, says what those names hold, for the pattern
// expressions of the tail (check_pattern_expr_bindings; an alias hides the name it takes).
Result<PlanOp> plan_return_projection(sqlite::Connection& conn, PlanOp input,
                                      const ReturnClause& clause,
                                      const std::vector<SortItem>& order_by,
                                      const std::optional<Expr>& skip,
                                      const std::optional<Expr>& limit, const ScopeSet* scope,
                                      const BoundKinds* bound = nullptr);

// ---- SKIP/LIMIT and conjuncts

// The row count of a SKIP or LIMIT expression, evaluated now with the parameters of the
// statement being planned (current_params_slot).
Result<std::uint64_t> eval_skip_limit(const Expr& e, sqlite::Connection& conn);
// `input` under a Skip and a Limit of those counts, each where its expression is given.
Result<PlanOp> plan_skip_limit(sqlite::Connection& conn, PlanOp input,
                               const std::optional<Expr>& skip, const std::optional<Expr>& limit);
// The operands of nested ANDs, left to right, as copies.
std::vector<Expr> split_conjuncts(const Expr& e);
// ((c1 AND c2) AND c3)...; none for an empty list.
std::optional<Expr> combine_conjuncts(std::vector<Expr> conjuncts);
Expr fold_and(Expr so_far, Expr next);

// ---- checks that run before planning; each returns the first error in its walk order and
// walks without recursion, so expression trees of any height are checked on any thread.

// Expressions: unknown functions (with the closest known name), argument counts, argument
// kinds, properties of paths, arithmetic on quantifier variables over string or boolean lists.
Result<void> check_expression(const Expr& e, const VarKindMap& kinds);
// The checks of check_expression that a call alone decides (its function's name, its argument
// count, score's argument), run on every call of every expression of `statement`: its clauses,
// pattern property maps, and the insides of comprehensions, quantifiers, pattern expressions and
// EXISTS subqueries. Runs before the statement is planned, so the evaluator meets known names
// only.
Result<void> check_function_calls(const Statement& statement);
// Whether `e` reads `name` (as a variable or a property base) through operators and calls.
bool expr_references_variable(const Expr& e, std::string_view name);
// Whether `e` applies an arithmetic operator directly to something that reads `name`.
bool var_used_in_arithmetic(const Expr& e, std::string_view name);
Result<void> check_no_pattern_expr(const Expr& e);
// Pattern predicates in a WHERE: a bound single node, unbound variables.
Result<void> check_predicate_expr(const Expr& e, const ScopeSet& scope);
Result<void> check_no_aggregate_in_list_comprehension(const Expr& e);

// Edit distance of two byte strings (insert, delete, substitute one byte: 1 each).
std::size_t levenshtein(std::string_view a, std::string_view b);
// The candidate closest to `name` (ASCII case folded) within 1 edit for names under 4 bytes,
// else 2; the first of equally close candidates, in the order given.
template <class Candidates>
std::optional<std::string_view> closest_name(std::string_view name, const Candidates& candidates) {
  const std::size_t threshold = name.size() < 4 ? 1 : 2;
  const std::string key = ascii_lower(name);
  std::optional<std::string_view> chosen;
  std::size_t best = 0;
  for (const auto& candidate : candidates) {
    const std::size_t d = levenshtein(key, ascii_lower(candidate));
    if (d <= threshold && (!chosen || d < best)) {
      chosen = candidate;
      best = d;
    }
  }
  return chosen;
}

// Scope: every variable, property base and label-test variable of `e` is bound.
using PropertyRefs = std::vector<std::pair<std::string_view, std::string_view>>;
Result<void> check_vars_in_scope(const Expr& e, const ScopeSet& scope);
Result<void> check_expr_vars_in_scope(const Expr& e, const ScopeSet& scope,
                                      const PropertyRefs& refs);
// (variable, key) of each property access, in the walk order of the scope check.
void collect_property_refs(const Expr& e, PropertyRefs& out);
// The undefined-variable error of `name`, with the closest bound name or a property access
// spelled like it as the hint, and `span` unless it is empty.
Error undefined_variable_error(std::string_view name, const ScopeSet& scope,
                               const PropertyRefs& refs, const Span& span);
Result<void> check_return_items(const std::vector<ReturnItem>& items, const ScopeSet& scope);

// Patterns: one kind per variable, one use per relationship variable; `kinds` keeps what it
// gained, also on an error.
Result<void> check_pattern_var_kinds(const std::vector<Pattern>& patterns, VarKindMap& kinds);
Result<VarKindMap> pattern_var_kinds(const std::vector<Pattern>& patterns);
// "variable `{}` already defined as a scalar value".
Error scalar_rebinding_error(std::string_view name);
// A MATCH binds no node or fixed-length relationship variable that the latest WITH projected as
// a scalar (a variable-length one may stand for a list).
Result<void> refuse_scalar_rebinding(const std::vector<Pattern>& patterns,
                                     const ProjectedNames& projected);
// Each OPTIONAL MATCH part as a MATCH is checked (refuse_scalar_rebinding, then its kinds added to
// `kinds` by check_pattern_var_kinds), then the pattern expressions of its property maps and WHERE
// (check_pattern_expr_bindings).
Result<void> check_optional_match_kinds(const std::vector<OptionalMatch>& optionals,
                                        VarKindMap& kinds, const ProjectedNames& projected);
// A MATCH clause (its patterns, OPTIONAL MATCH parts and WHERE) after the names of `kinds` and
// `projected`: refuse_scalar_rebinding and check_pattern_var_kinds on its patterns, then the
// pattern expressions of their property maps and WHERE, then check_optional_match_kinds.
Result<void> check_match_clause_kinds(const std::vector<Pattern>& patterns,
                                      const std::vector<OptionalMatch>& optionals,
                                      const std::optional<Expr>& where, VarKindMap& kinds,
                                      const ProjectedNames& projected);
// The pattern expressions of a WITH: its items see the names bound before it (`before`), its
// ORDER BY and WHERE the names it hands on (`after`).
Result<void> check_with_items_bindings(const WithClause& with, const BoundKinds& before);
Result<void> check_with_filter_bindings(const WithClause& with, const BoundKinds& after);
// The pattern comprehensions, pattern predicates and EXISTS of `roots` (an EXISTS subquery's first
// MATCH and its OPTIONAL MATCH parts) use the names bound before them as a MATCH there may: a node
// or relationship variable of theirs that `kinds` gives another kind, or that `projected` holds as
// a scalar, is refused as a MATCH refuses it. Names a list comprehension or quantifier around the
// pattern binds, and those in `hidden`, are the expression's own and pass.
Result<void> check_pattern_expr_bindings(std::span<const Expr* const> roots,
                                         const BoundKinds& bound, const ScopeSet& hidden = {});

// Clauses that write.
Result<void> check_merge_pattern(const Pattern& pattern, const ScopeSet& scope,
                                 const std::vector<SetItem>& on_create,
                                 const std::vector<SetItem>& on_match);
Result<void> check_merge_bound_vars(const Pattern& pattern, const ScopeSet& scope);
Result<void> check_create_patterns(const std::vector<Pattern>& patterns, const ScopeSet& scope);
Result<void> check_delete_targets(const std::vector<Expr>& exprs, const ScopeSet& scope);
Result<void> check_set_items(const std::vector<SetItem>& items, const ScopeSet& scope);

// Result columns and ORDER BY.
// No two columns of one projection share a name.
Result<void> check_unique_columns(const std::vector<ReturnItem>& items);
Result<void> check_order_by_scope(const ScopeSet& scope, const std::vector<ReturnItem>& items,
                                  const std::vector<SortItem>& order_by);
Result<void> check_sort_item_in_scope(const Expr& e, const ScopeSet& allowed);
Result<void> check_order_by_after_aggregation(const std::vector<ReturnItem>& items,
                                              const std::vector<SortItem>& order_by);
void collect_expr_variables(const Expr& e, ScopeSet& out);
// ORDER BY after a RETURN: after one that aggregates, only what it projects
// (check_order_by_after_aggregation); else the names in `scope` and the aliases
// (check_order_by_scope).
Result<void> check_return_order_by(const ScopeSet& scope, const std::vector<ReturnItem>& items,
                                   const std::vector<SortItem>& sort_items, bool aggregates);
Result<void> check_sort_item_projected(const Expr& e, const ScopeSet& allowed);
// The names a row that a projection of `items` made holds for a reader: each alias, each
// unaliased variable, v of each unaliased v.k (whose column is read as v.k), and for `*` the
// names in `scope`.
ScopeSet names_after_projection(const std::vector<ReturnItem>& items, const ScopeSet& scope);
// ORDER BY over the rows a RETURN made: only the names they hold, `*` standing for the names of
// `scope`; aggregate calls as check_sort_item_projected.
Result<void> check_order_by_projected_rows(const std::vector<ReturnItem>& items,
                                           const std::vector<SortItem>& order_by,
                                           const ScopeSet& scope);
// After DISTINCT (of `clause`, "RETURN" or "WITH"), ORDER BY reads only what the projection
// hands on, and any operator, call, list, map, CASE or subscript over it: an item's expression or
// alias, a variable it hands on, and a property or label of a node or relationship it hands on
// whole (a variable item, under its alias too, or any name of a `*`). A pattern comprehension,
// pattern predicate or EXISTS there reads the same, besides its own names: an element that names
// no name of `scope` (the names bound before, when known) or one handed on. A subquery sees what
// the projection hands on; any other name it reads is its own.
Result<void> check_order_by_distinct(const std::vector<ReturnItem>& items,
                                     const std::vector<SortItem>& order_by, bool distinct,
                                     std::string_view clause, const ScopeSet* scope = nullptr);
Result<void> check_order_by_aggregates(const std::vector<SortItem>& order_by);
// After aggregation in RETURN, the parts of a sort key outside its aggregate calls read an item
// or the names the grouped rows hand on (an alias, a variable item); a pattern's element that
// names none of `scope` (the names bound before, when known) is the pattern's own.
Result<void> check_order_by_return(const std::vector<ReturnItem>& items,
                                   const std::vector<SortItem>& order_by,
                                   const ScopeSet* scope = nullptr);

// ---- index choice for equality predicates

// Property name to the key it is fixed to, for one node variable.
using IndexKeyMap = std::map<std::string, IndexKeyValue, std::less<>>;

// The key a value that reads nothing of the row gives: a literal, a parameter, or computed from
// them (`$m.id`, `toInteger($s)`); none for any other expression.
std::optional<IndexKeyValue> index_key_value(const Expr& value);

struct EqualityKey {
  std::string variable;
  std::string property;
  IndexKeyValue value;
};
// v.p = a value `index_key_value` takes (either side), the shape an index lookup can answer.
std::optional<EqualityKey> equality_predicate_key(const Expr& e);

// Property name to the list of its first `IN` test, for one node variable.
using IndexInLists = std::map<std::string, IndexKeyList, std::less<>>;

struct InListKey {
  std::string variable;
  std::string property;
  IndexKeyList list;
};
// v.p IN $list, or v.p IN a list written of literals and parameters: the shape an index lookup
// can answer element by element.
std::optional<InListKey> in_list_predicate_key(const Expr& e);

struct IndexChoice {
  const IndexInfo* index = nullptr;
  std::size_t prefix = 0;  // how many leading index properties the keys fix (at least 1)
  bool in_list = false;    // the last of them is fixed by an `IN` test, the others by equalities
};
// The index of `label` whose lookup by `keys` (and the `IN` tests of `in_properties`) names the
// fewest nodes: the one choice of which key drives a node's index lookup. Each index is fixed as
// far as the keys of any kind reach (a computed member as well as a written one); of several, the
// one whose fixed prefix its values spread least over (`index_prefix_spread`: what the index knows
// of its values, not the kind of a key's value), then one fixed by literals and parameters alone,
// then the longest prefix, an equality before an `IN` test, the fewest properties, the smaller
// joined property list, the first met. With the spread, how many nodes the choice names by one
// value (1 where one index alone serves: none is read then).
struct RankedIndex {
  IndexChoice choice;
  double spread = 1;
};
std::optional<RankedIndex> rank_indexes(sqlite::Connection& conn, std::string_view label,
                                        const std::vector<IndexInfo>& indexes,
                                        const IndexKeyMap& keys,
                                        std::span<const std::string_view> in_properties = {});
// Replaces the labelled Scan of `variable` in `plan` by an IndexLookup when an index serves the
// keys and `IN` lists (`rank_indexes`), searching through Expand, Filter, both
// sides of CrossProduct and the left side of LeftOuterJoin only. Returns the properties whose
// equalities the lookup covers, in index order, or none (the plan unchanged); an `IN` test is never
// covered. `where`, the WHERE the keys come from, gives the lookup its scan's test of the node
// (`IndexLookupOp::scan_test`) with the Filters between.
std::optional<std::vector<std::string>> plan_index_lookup(sqlite::Connection& conn, PlanOp& plan,
                                                          std::string_view variable,
                                                          const IndexKeyMap& keys,
                                                          const IndexInLists& in_lists = {},
                                                          const Expr* where = nullptr);
// Lets property indexes answer the equalities (and `IN` tests) of the conjuncts of `where`, a
// MATCH's WHERE over its pattern plan `plan`, as `plan_index_lookup` replaces scans, one variable
// at a time in the byte order of the names. Of the keys of one property, those written as
// literals or parameters drive before computed ones, which are then tested on the nodes the
// written ones find; of the indexes the keys may fix, `rank_indexes` chooses; a property compared
// with two different values
// of one kind (written or computed) drives no lookup. Returns the conjuncts no lookup answers, in
// the order written, joined with AND (none when every one is answered): the Filter over the
// lookups, which tests them on the nodes the keys find. The equality of a computed key is among
// them: where its value fails, the lookup finds what the scan did and the Filter fails where it
// failed over the scan.
std::optional<Expr> plan_where_lookups(sqlite::Connection& conn, PlanOp& plan, const Expr& where);

}  // namespace tessaryn::cypher
