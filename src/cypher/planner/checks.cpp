// The semantic checks that run before planning.
// TODO(planner): the expression, scope, pattern and column checks; until they are built every
// statement passes them.
#include "cypher/planner/helpers.h"

namespace tessaryn::cypher {

Result<void> check_pattern_var_kinds(const std::vector<Pattern>& /*patterns*/,
                                     VarKindMap& /*kinds*/) {
  return {};
}
Result<VarKindMap> pattern_var_kinds(const std::vector<Pattern>& /*patterns*/) {
  return VarKindMap{};
}
Result<void> check_expression(const Expr& /*e*/, const VarKindMap& /*kinds*/) { return {}; }
Result<void> check_no_pattern_expr(const Expr& /*e*/) { return {}; }
Result<void> check_predicate_expr(const Expr& /*e*/, const ScopeSet& /*scope*/) { return {}; }
Result<void> check_no_aggregate_in_list_comprehension(const Expr& /*e*/) { return {}; }
Result<void> check_vars_in_scope(const Expr& /*e*/, const ScopeSet& /*scope*/) { return {}; }
Result<void> check_return_items(const std::vector<ReturnItem>& /*items*/,
                                const ScopeSet& /*scope*/) {
  return {};
}
Result<void> check_unique_columns(const std::vector<ReturnItem>& /*items*/) { return {}; }
Result<void> check_order_by_return(const std::vector<ReturnItem>& /*items*/,
                                   const std::vector<SortItem>& /*order_by*/) {
  return {};
}
Result<void> check_order_by_aggregates(const std::vector<SortItem>& /*order_by*/) { return {}; }
Result<void> check_order_by_distinct(const std::vector<ReturnItem>& /*items*/,
                                     const std::vector<SortItem>& /*order_by*/, bool /*distinct*/) {
  return {};
}
Result<void> check_create_patterns(const std::vector<Pattern>& /*patterns*/,
                                   const ScopeSet& /*scope*/) {
  return {};
}
Result<void> check_merge_pattern(const Pattern& /*pattern*/, const ScopeSet& /*scope*/,
                                 const std::vector<SetItem>& /*on_create*/,
                                 const std::vector<SetItem>& /*on_match*/) {
  return {};
}
Result<void> check_merge_bound_vars(const Pattern& /*pattern*/, const ScopeSet& /*scope*/) {
  return {};
}
Result<void> check_delete_targets(const std::vector<Expr>& /*exprs*/, const ScopeSet& /*scope*/) {
  return {};
}
Result<void> check_set_items(const std::vector<SetItem>& /*items*/, const ScopeSet& /*scope*/) {
  return {};
}

}  // namespace tessaryn::cypher
