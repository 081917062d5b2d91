// The clause builders: RETURN, WITH, ORDER BY, SKIP, LIMIT, WHERE and UNWIND.
#pragma once

#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/grammar/peg.h"
#include "error.h"

namespace tessaryn::cypher {

Result<ReturnClause> parse_return_clause(const grammar::Pair& pair);
Result<WithClause> parse_with_clause(const grammar::Pair& pair);
Result<std::vector<SortItem>> parse_order_by(const grammar::Pair& pair);
Result<Expr> parse_skip_clause(const grammar::Pair& pair);
Result<Expr> parse_limit_clause(const grammar::Pair& pair);
Result<Expr> parse_where_clause(const grammar::Pair& pair);
// An `unwind_clause` or `multi_unwind_clause` pair.
Result<UnwindClause> parse_unwind_clause(const grammar::Pair& pair);

}  // namespace tessaryn::cypher
