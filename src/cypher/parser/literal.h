// Literals of the query language: integers in three bases, floats, strings with escapes,
// booleans and null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/grammar/peg.h"
#include "error.h"

namespace tessaryn::cypher {

// A `literal` pair as an `ExprKind::Literal`.
Result<Expr> parse_literal(const grammar::Pair& pair);

// Applies the sign to a hexadecimal or octal magnitude; the error is the reason text.
tl::expected<int64_t, std::string> finish_integer_literal(uint64_t magnitude, bool negative);

// Resolves the backslash escapes of the text between a string literal's quotes.
Result<std::string> unescape_string_literal(std::string_view text);

}  // namespace tessaryn::cypher
