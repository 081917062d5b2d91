// Parse entry of the query language: query text to `Statement`, and the parameter check.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/param_map.h"
#include "error.h"

namespace tessaryn::cypher {

// Parses one query. Fails with a query error (syntax, with line and column) or a limit error.
Result<Statement> parse_query(std::string_view text);

// Succeeds when every `$name` used in the statement is a key of `params`; otherwise fails with
// "missing parameter: $" and the name.
// Answers from `statement.param_names` when set, without walking the statement.
Result<void> check_params(const Statement& statement, const Params& params);

// The `$name`s of `statement`, each once, in the order `check_params` meets them; none when the
// statement nests too deeply to walk here (the check then walks it on each run).
std::optional<std::vector<std::string>> statement_param_names(const Statement& statement);

}  // namespace tessaryn::cypher
