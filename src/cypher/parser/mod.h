// Parse entry of the query language: query text to `Statement`, and the parameter check.
#pragma once

#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/param_map.h"
#include "error.h"

namespace tessaryn::cypher {

// Parses one query. Fails with a query error (syntax, with line and column) or a limit error.
Result<Statement> parse_query(std::string_view text);

// Succeeds when every `$name` used in the statement is a key of `params`; otherwise fails with
// "missing parameter: $" and the name.
Result<void> check_params(const Statement& statement, const Params& params);

}  // namespace tessaryn::cypher
