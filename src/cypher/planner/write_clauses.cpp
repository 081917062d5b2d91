// Planning shared by the write statements and the write clauses: MERGE shapes, SET item
// operators, aggregates in a WHERE.
#include "cypher/planner/write_clauses.h"

#include "cypher/planner/helpers.h"

namespace tessaryn::cypher {

namespace {

// Each check answers with an empty success or an error value, and plan_set_items alone builds
// operators. The check for named ends reads the elements as nodes without testing them, so
// check_merge_shape must have accepted the pattern first. Shape errors belong to semantic
// analysis, while a variable length in MERGE and an aggregate in WHERE are syntax errors of the
// parse phase.
Error merge_shape_error(std::string message) {
  return query_error(QueryErrorKind::SemanticError, QueryErrorCode::Other,
                     ErrorPhase::SemanticAnalysis, std::move(message));
}

}  // namespace

Result<void> check_merge_shape(const Pattern& pattern) {
  const auto& elements = pattern.elements;
  if (elements.size() == 1) {
    if (!std::holds_alternative<NodePattern>(elements[0])) {
      return tl::make_unexpected(merge_shape_error("MERGE pattern must start with a node"));
    }
    return {};
  }
  // An empty pattern ends here too, as does a longer chain: (a)-[r]->(b)-[s]->(c) has five
  // elements.
  if (elements.size() != 3) {
    return tl::make_unexpected(
        merge_shape_error("MERGE only supports single node or (node)-[rel]->(node) patterns"));
  }
  // Null when the middle element is no relationship; the test below then returns, before
  // rel->var_length is read.
  const auto* rel = std::get_if<RelPattern>(&elements[1]);
  if (!std::holds_alternative<NodePattern>(elements[0]) || rel == nullptr ||
      !std::holds_alternative<NodePattern>(elements[2])) {
    return tl::make_unexpected(
        merge_shape_error("MERGE relationship pattern must be (node)-[rel]->(node)"));
  }
  if (rel->var_length) {
    return tl::make_unexpected(
        query_error(QueryErrorKind::SyntaxError, QueryErrorCode::CreatingVarLength,
                    ErrorPhase::Parse, "variable-length relationships are not allowed in MERGE"));
  }
  return {};
}

Result<void> check_merge_ends_named(const Pattern& pattern) {
  // A lone node has no ends to name and passes.
  if (pattern.elements.size() != 3) return {};
  if (!std::get<NodePattern>(pattern.elements[0]).variable) {
    return tl::make_unexpected(merge_shape_error("MERGE relationship source must have a variable"));
  }
  if (!std::get<NodePattern>(pattern.elements[2]).variable) {
    return tl::make_unexpected(merge_shape_error("MERGE relationship target must have a variable"));
  }
  return {};
}

PlanOp plan_set_items(PlanOp plan, const std::vector<SetItem>& items) {
  // Each operator takes the plan so far as its input, so the first item lies innermost and the
  // last becomes the root. Without items the plan comes back unchanged.
  for (const SetItem& item : items) {
    if (const auto* assignment = std::get_if<Assignment>(&item)) {
      plan = SetPropertyOp{{*assignment}, std::move(plan)};
    } else if (const auto* labels = std::get_if<SetLabels>(&item)) {
      plan = SetLabelOp{labels->variable, labels->labels, std::move(plan)};
    } else if (const auto* overwrite = std::get_if<SetMapOverwrite>(&item)) {
      // Only the flag tells this overwrite from the merge below, which passes true to the same
      // operator.
      plan = SetPropertiesOp{overwrite->variable, overwrite->value, false, std::move(plan)};
    } else {
      // A kind of item not tested above would land here and make std::get throw.
      const auto& merge = std::get<SetMapMerge>(item);
      plan = SetPropertiesOp{merge.variable, merge.value, true, std::move(plan)};
    }
  }
  return plan;
}

Result<void> check_where_has_no_aggregate(const Expr& where) {
  if (!contains_aggregate(where)) return {};
  return tl::make_unexpected(query_error(QueryErrorKind::SyntaxError,
                                         QueryErrorCode::InvalidAggregation, ErrorPhase::Parse,
                                         "aggregation functions are not allowed in WHERE"));
}

}  // namespace tessaryn::cypher
