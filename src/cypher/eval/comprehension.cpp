// List comprehensions and quantifiers.
#include "cypher/eval/comprehension.h"

#include "cypher/eval/errors.h"

namespace tessaryn::cypher {

Result<Value> eval_list_comprehension(std::string_view /*variable*/, const Expr& /*list_expr*/,
                                      const Expr* /*filter*/, const Expr* /*map_expr*/,
                                      const RowLookup& /*row*/, sqlite::Connection& /*conn*/,
                                      const Params* /*params*/) {
  return tl::make_unexpected(not_built_error("list comprehension"));
}

Result<Value> eval_quantifier(QuantifierKind /*kind*/, std::string_view /*variable*/,
                              const Expr& /*list_expr*/, const Expr& /*predicate*/,
                              const RowLookup& /*row*/, sqlite::Connection& /*conn*/,
                              const Params* /*params*/) {
  return tl::make_unexpected(not_built_error("quantifier"));
}

}  // namespace tessaryn::cypher
