// The parameter check: every `$name` of a statement must be a key of the caller's map. One
// walker per kind of tree node; each hands every `$name` it meets, in the order the statement
// reads them, to a `ParamVisit` and stops at the first one it refuses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/param_map.h"
#include "error.h"

namespace tessaryn::cypher {

// What the walk does with each `$name` it meets: check it against a map, or collect it.
struct ParamVisit {
  virtual Result<void> visit(const std::string& name) const = 0;

 protected:
  ~ParamVisit() = default;
};

// `check_params` itself is declared with the parse entry (cypher/parser/mod.h).
Result<void> check_expr_params(const Expr& expr, const ParamVisit& params);
Result<void> check_pattern_params(const Pattern& pattern, const ParamVisit& params);
Result<void> check_pattern_list_params(const std::vector<Pattern>& patterns,
                                       const ParamVisit& params);
Result<void> check_set_items_params(const std::vector<SetItem>& items, const ParamVisit& params);
Result<void> check_sort_items_params(const std::vector<SortItem>& items, const ParamVisit& params);
Result<void> check_return_items_params(const std::vector<ReturnItem>& items,
                                       const ParamVisit& params);
// The items of `return_clause` when present, then ORDER BY, SKIP and LIMIT.
Result<void> check_projection_params(const ReturnClause* return_clause,
                                     const std::vector<SortItem>& order_by,
                                     const std::optional<Expr>& skip,
                                     const std::optional<Expr>& limit, const ParamVisit& params);
Result<void> check_clauses_params(const Clause& clause, const ParamVisit& params);
Result<void> check_intermediate_clauses_params(const std::vector<IntermediateClause>& clauses,
                                               const ParamVisit& params);

}  // namespace tessaryn::cypher
