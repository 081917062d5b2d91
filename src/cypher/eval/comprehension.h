// List comprehensions [x IN list WHERE filter | map] and the quantifiers all, any, none and
// single: an inner expression evaluated once per list element, with the element bound in a
// private copy of the outer row.
#pragma once

#include <string_view>

#include "cypher/ast/ast.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// `filter` and `map_expr` may be null.
Result<Value> eval_list_comprehension(std::string_view variable, const Expr& list_expr,
                                      const Expr* filter, const Expr* map_expr,
                                      const RowLookup& row, sqlite::Connection& conn,
                                      const Params* params);

// Bool or Null.
Result<Value> eval_quantifier(QuantifierKind kind, std::string_view variable, const Expr& list_expr,
                              const Expr& predicate, const RowLookup& row, sqlite::Connection& conn,
                              const Params* params);

}  // namespace tessaryn::cypher
