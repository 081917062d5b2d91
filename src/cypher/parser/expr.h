// The expression builder: parse pairs of the expression rules into `Expr` trees with spans.
#pragma once

#include <string>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/grammar/peg.h"
#include "error.h"

namespace tessaryn::cypher {

// An `expr` pair. Counts against the per-thread nesting guard; the outermost call also refuses
// a tree higher than kMaxExprTreeDepth.
Result<Expr> parse_expr(const grammar::Pair& pair);

// The `expr` inside a wrapper pair such as `bool_expr`.
Result<Expr> parse_inner_expr(const grammar::Pair& pair);

// One atom-level pair (the operand of ^, or any rule that parse_expr's levels hand down).
Result<Expr> parse_atom(const grammar::Pair& pair);

// Drops one pair of enclosing backticks from a name of at least two bytes.
std::string strip_backticks(std::string_view name);
// The name of a variable or alias without its backticks, as rows hold it (see row_name).
std::string variable_name(std::string_view name);

}  // namespace tessaryn::cypher
