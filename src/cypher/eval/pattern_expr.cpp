// Pattern predicates, EXISTS and pattern comprehensions.
#include "cypher/eval/pattern_expr.h"

#include "cypher/eval/errors.h"

namespace tessaryn::cypher {

Result<Value> eval_pattern_predicate(std::span<const Pattern> /*patterns*/, const Expr* /*where*/,
                                     const RowLookup& /*row*/, sqlite::Connection& /*conn*/) {
  return tl::make_unexpected(not_built_error("pattern predicates"));
}

Result<Value> eval_exists_subquery(const Statement& /*statement*/, const RowLookup& /*row*/,
                                   sqlite::Connection& /*conn*/) {
  return tl::make_unexpected(not_built_error("EXISTS subqueries"));
}

Result<Value> eval_pattern_comprehension(const std::optional<std::string>& /*path_variable*/,
                                         const Pattern& /*pattern*/, const Expr* /*where*/,
                                         const Expr& /*map_expr*/, const RowLookup& /*row*/,
                                         sqlite::Connection& /*conn*/, const Params* /*params*/) {
  return tl::make_unexpected(not_built_error("pattern comprehensions"));
}

}  // namespace tessaryn::cypher
