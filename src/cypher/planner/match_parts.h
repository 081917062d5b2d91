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
// holds the names the rows of `input` bind. A part (the patterns that share a name) whose WHERE
// conjuncts read it and otherwise only names bound before it is joined on its own, in the order
// those conjuncts allow, each under a Filter of the conjuncts that its join completes: the join
// then tests that part with them per row, as it tests a MATCH written after the one before, and a
// key among them probes the part's scan instead of the parts being crossed for every row. Parts
// left untied are joined together as the pattern planner joins them. Where parts of more than
// one have relationships, whose uniqueness spans the whole MATCH, they are joined as one.
Result<PlanOp> join_match_parts(sqlite::Connection& conn, PlanOp input,
                                const std::vector<Pattern>& patterns,
                                const std::optional<Expr>& where, const ScopeSet& bound);

}  // namespace tessaryn::cypher
