// The patterns of a MATCH that runs once per incoming row (after WITH, UNWIND or an earlier
// MATCH), joined to those rows part by part where its WHERE ties the parts in a chain.
#pragma once

#include <optional>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/plan.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// `input` joined with the patterns of a MATCH, its WHERE `where` over the joined rows; `bound`
// holds the names the rows of `input` bind. Where a key of one part (an equality or `IN` test of
// a property of one of its nodes) takes its value from another part, the parts are joined one at
// a time, each once the parts its keys read are joined, under a Filter of its keys: the join then
// tests the part with them per row and a key probes the part's scan, as for a MATCH written
// after the one before, instead of the parts being crossed for every row. The other conjuncts are
// tested over the whole rows, as the WHERE is, on what the keys find; so is each key whose value
// may fail, again, and its failure between the joins keeps the row (`test_errors_held`): a
// failure is raised only for a row the parts after it complete, as the WHERE written over the
// whole rows meets it. Parts no key ties are
// joined together as the pattern planner joins them, and so are all parts where more than one has
// relationships, whose uniqueness spans the whole MATCH.
Result<PlanOp> join_match_parts(sqlite::Connection& conn, PlanOp input,
                                const std::vector<Pattern>& patterns,
                                const std::optional<Expr>& where, const ScopeSet& bound);

// `plan`, the patterns of a statement's first MATCH as `plan_match_patterns` joins them, under
// their WHERE `where`: property indexes answer its keys that the statement gives
// (`plan_where_lookups`), and a pattern crossed with the patterns before it that a key of its
// first node ties to them (an equality or `IN` test of one of the node's properties against a
// value of their names) joins them as a MATCH written after them would, its scan probed per row
// by the key, in place of the cross product; the rows and their order stay the cross product's.
// Its keys are tested right over the join, the rest of the WHERE over the whole rows, as
// `join_match_parts` tests them.
PlanOp plan_first_match_where(sqlite::Connection& conn, PlanOp plan, const Expr& where);

}  // namespace tessaryn::cypher
