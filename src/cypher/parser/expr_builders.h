// The builders that the parts of the expression builder call on each other. Internal to the
// parser: the clause and statement builders use expr.h.
#pragma once

#include "cypher/ast/ast.h"
#include "cypher/grammar/peg.h"
#include "error.h"

namespace tessaryn::cypher {

Result<Expr> parse_add_expr(const grammar::Pair& pair);
Result<Expr> parse_predicate_expr(const grammar::Pair& pair);
Result<Expr> parse_subscript(Expr base, const grammar::Pair& pair);

// Comprehensions and quantifiers.
Result<Expr> parse_quantifier(const grammar::Pair& pair);
Result<Expr> parse_list_comprehension(const grammar::Pair& pair);
Result<Expr> parse_pattern_comprehension(const grammar::Pair& pair);

// EXISTS { pattern, ... [WHERE ...] } and EXISTS { MATCH ... }.
Result<Expr> parse_exists_subquery(const grammar::Pair& pair);
Result<Expr> parse_exists_full_subquery(const grammar::Pair& pair);

}  // namespace tessaryn::cypher
