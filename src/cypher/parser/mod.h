// Parse entry of the query language: query text to `Statement`, and the parameter check.
#pragma once

#include <string_view>

#if __has_include("cypher/ast/ast.h")
#include "cypher/ast/ast.h"
#else
#include <variant>
namespace tessaryn::cypher {
// Stands in for the syntax tree until it is built; no statement can be parsed meanwhile.
struct ExplainStatement {
  bool operator==(const ExplainStatement&) const = default;
};
struct Statement : std::variant<ExplainStatement> {
  using variant::variant;
  using Explain = ExplainStatement;
  template <class T>
  const T* as() const {
    return std::get_if<T>(this);
  }
};
}  // namespace tessaryn::cypher
#endif
#include "cypher/executor/context.h"
#include "error.h"

namespace tessaryn::cypher {

// Parses one query. Fails with a query error (syntax, with line and column) or a limit error.
Result<Statement> parse_query(std::string_view text);

// Succeeds when every `$name` used in the statement is a key of `params`; otherwise fails with
// "missing parameter: $" and the name.
Result<void> check_params(const Statement& statement, const Params& params);

}  // namespace tessaryn::cypher
