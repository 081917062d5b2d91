// Statement planning: the switch over statement kinds and the planning entry of each kind.
#pragma once

#include <map>
#include <string>

#include "cypher/ast/ast.h"
#include "cypher/builtin_procedures.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/plan.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

struct ExecutionContext;

// Plans any statement but a standalone CALL (an EXPLAIN as its inner statement), running the
// checks of its kind. `outer`: for the body of an EXISTS subquery, the names of the row it runs
// for, which it sees besides its own (its WHERE skips the pattern-predicate check); none for a
// statement of its own. `ctx`: the run's context, whose registered procedures a CALL clause's
// signature comes from before the built-in ones (none: the built-in ones alone).
Result<PlanOp> plan_statement(sqlite::Connection& conn, const Statement& statement,
                              const ScopeSet* outer, const ExecutionContext* ctx = nullptr);

// A WITH clause over `input`. `scope` (the names bound before it), when known, enables the
// scope checks of its items, ORDER BY and WHERE, and spells out a `*` beside aggregates. Its
// WHERE reads the names in scope and the aliases, but after an aggregation, or after DISTINCT
// with SKIP or LIMIT, it filters the projected rows and reads only the names the WITH hands on
// (and v of an unaliased item v.k, whose column it is).
Result<PlanOp> plan_with(sqlite::Connection& conn, PlanOp input, const WithClause& with,
                         const ScopeSet* scope);

// What the clauses after `with` see: `scope` goes from the names bound before the WITH to its
// aliases, its unaliased variables and, named by their text, its unaliased property accesses;
// `*` keeps every name it held. `projected` goes to the names the WITH projects, with what
// `*` keeps of it. `kinds`, when given, goes to the kinds of the names it hands on: an item
// that is a variable gives its name the variable's kind, `*` keeps the kind of each name it
// keeps, and every other name has none. Where an item and `*` hand on one name, the later of
// the two gives it its flag and kind, as it gives it its value.
void hand_on_with_names(const WithClause& with, ScopeSet& scope, ProjectedNames& projected,
                        VarKindMap* kinds = nullptr);

// An UNWIND of `list` over `input`. `scope` holds the names bound before it, which the list may
// read (checked unless `scope_known` is false: a YIELD * before it may have bound names that no
// scope lists); `scope` then holds `alias` too.
Result<PlanOp> plan_unwind(PlanOp input, const Expr& list, const std::string& alias,
                           ScopeSet& scope, bool scope_known = true);

// The statement kinds planned in their own files.
Result<PlanOp> plan_write_statement(sqlite::Connection& conn, const Statement& statement);
Result<PlanOp> plan_unwind_statement(sqlite::Connection& conn, const UnwindStatement& statement);
Result<PlanOp> plan_return_statement(sqlite::Connection& conn, const ReturnStatement& statement);
Result<PlanOp> plan_union(sqlite::Connection& conn, const UnionStatement& statement,
                          const ScopeSet* outer, const ExecutionContext* ctx = nullptr);
Result<PlanOp> plan_multi_clause(sqlite::Connection& conn, const MultiClauseStatement& statement,
                                 const ExecutionContext* ctx = nullptr);
// A standalone CALL with its YIELD and RETURN tail. The signature comes from the procedures
// registered in `ctx`, else from the built-in ones; a call without an argument list takes its
// arguments from `params` by the declared names.
Result<PlanOp> plan_call(sqlite::Connection& conn, const CallStatement& statement,
                         ExecutionContext& ctx, const Params* params);
// The signature of the procedure `name` (matched byte for byte): the one registered in `ctx`
// when given, else the built-in one; none for a procedure neither knows.
std::optional<ProcedureSignature> find_signature(const ExecutionContext* ctx,
                                                 const std::string& name);
// What YIELD * stands for: every column of the signature, in order, without alias.
std::vector<YieldItem> every_column(const ProcedureSignature& signature);
// Every name that `e` reads from its row (see walk_read_names), however wrapped, is among `names`;
// patterns and subqueries are not entered.
Result<void> check_vars_yielded(const Expr& e, const ScopeSet& names);

// The result column names of a UNION part: the alias or text of each RETURN item, for the kinds
// whose RETURN names columns; none for the others.
std::vector<std::string> union_branch_columns(const Statement& statement);

}  // namespace tessaryn::cypher
