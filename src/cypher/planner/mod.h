// Planner entry: `Statement` to a tree of `PlanOp` operators, the rewrites of the finished tree,
// plan-cache eligibility and the text of EXPLAIN.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/plan.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

struct ExecutionContext;

// Plans a statement (for EXPLAIN, the explained statement), then rewrites the tree: LIMIT
// bounds pushed into variable-length expansions, id tests turned into id lookups, text
// predicates into full-text lookups, expansions and lookups told what is read of what they bind.
// Reads indexes and counters, never writes. A plan deeper than kMaxPlanDepth is refused.
Result<PlanOp> plan(sqlite::Connection& conn, const Statement& statement, ExecutionContext& ctx,
                    const Params* params);

// The rewrites, each over the whole tree in place.
// Moves each conjunct of a Filter that is all() or none() over the relationships of a
// variable-length walk below it (`r`, or relationships(p) of a path p of that walk alone), or
// all() or none() over nodes(p), into the walk's `walk_tests`, when its test reads nothing but
// the element, literals, parameters and names bound before the walk, and the walk's rows all
// reach the Filter (not through the right side of an OPTIONAL MATCH); a Filter left without
// conjuncts goes. Not where an operator below the Filter may bind the list (the walk then checks
// the list it is given instead of walking).
void push_walk_tests(PlanOp& root);
// Splits each Filter whose conjuncts include pattern predicates or EXISTS (under any NOTs) and
// others: those run in a Filter of their own above a Filter of the others, on the rows it keeps.
// Not where the one other conjunct may give a value other than a Boolean or Null.
void run_sub_plan_conjuncts_last(PlanOp& root);
void push_limit_into_expand(PlanOp& root);
void rewrite_id_lookups(PlanOp& root);
void rewrite_fulltext_lookups(sqlite::Connection& conn, PlanOp& root);
// Narrows the `dst_reads` of each Expand, the `rel_reads` of each single hop and the `reads` of
// each IdLookup, IndexLookup and MatchCreate to what the operators above it read, where those
// operators are all of kinds whose reads it knows and a projection, an aggregation or a write at
// the root ends the rows before they leave the plan; a lookup is followed through joins too (a
// left side is read by the whole right side). Everything else binds in whole. Under the same
// conditions, sets the `unread` of each write with an input that hands its rows on: the names
// bound below it that no operator above reads, whose columns the rows it hands on need not hold.
void mark_binding_reads(PlanOp& root);
// Sets `distinct_ends` on each variable-length Expand of a hop range from 0 or 1 hops whose rows
// matter only as a set of ends, read through DISTINCT (RETURN or WITH DISTINCT, count(DISTINCT),
// collect(DISTINCT)) or, with `existence`, by a root that only tests whether there are rows, and
// whose relationship list nothing reads. A named path over such a walk that nothing reads either
// is no reader: its MaterializePath is taken out of the plan.
void mark_distinct_ends(PlanOp& root, bool existence);
// Gives each join whose test moves into its right side (`PushedConjuncts::into_right_side`: the
// Filter right above a CorrelatedJoin, the predicate of a LeftOuterJoin) its `tested_right`: a
// copy of the right side with a Filter of the moved conjuncts over each operator where they land.
// Over a label scan, those of a probe's form (`probe_keys`) join the scan's own Filter of that
// form, which a probe answers, and the others go above it. The last rewrite: the copy is of the
// finished right side.
void plan_tested_right_sides(PlanOp& root);

// The full-text rewrite's parts. A text test on `variable`: v.p OP x, or the lowered form
// toLower(v.p) OP toLower(x) (query x), OP one of CONTAINS, STARTS WITH, ENDS WITH; never
// when the search text itself reads `variable`.
std::optional<FullTextMatch> match_text_predicate(const Expr& e, std::string_view variable);
struct FullTextConjunct {
  FullTextMatch match;
  Expr residual;  // every conjunct of the predicate, the matched one included, in order
};
// The first conjunct of `predicate` that is a text test on `variable`.
std::optional<FullTextConjunct> find_fulltext_conjunct(const Expr& predicate,
                                                       std::string_view variable);
// The operands of nested ANDs (ORs), left to right, pointing into `e`.
std::vector<const Expr*> collect_conjuncts(const Expr& e);
std::vector<const Expr*> collect_disjuncts(const Expr& e);
// Copies of `first` and then each of `rest`, joined with AND, left-nested.
Expr combine_conjunct_refs(const Expr& first, std::span<const Expr* const> rest);

// Whether `e` refers to `variable` anywhere inside it.
bool expr_uses_variable(const Expr& e, std::string_view variable);
// The other side of `id(variable) = x` or `x = id(variable)`, copied; none for anything else.
std::optional<Expr> extract_id_equality(const Expr& predicate, std::string_view variable);

// Whether a plan may be cached and reused for another run of the same text: not for index
// statements and CALL, nor when a SKIP or LIMIT (the statement's, a WITH clause's or any UNION
// part's) is anything but literals and operators, since those counts are fixed while planning.
bool is_plan_cacheable(const Statement& statement);

// The one-row result of EXPLAIN: column "plan" with the printed plan.
std::vector<Row> explain_plan(sqlite::Connection& conn, const PlanOp& root);

}  // namespace tessaryn::cypher
