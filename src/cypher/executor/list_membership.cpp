// A filter `x IN $list` answered from hash sets of the list's members.
#include "cypher/executor/list_membership.h"

#include <utility>

#include "cypher/eval/mod.h"
#include "cypher/eval/operators.h"

namespace tessaryn::cypher {

std::optional<ListMembership> ListMembership::of(const Expr& predicate, const Params* params) {
  const auto* in = predicate.as<BinaryOpExpr>();
  if (in == nullptr || in->op != BinaryOperator::In || params == nullptr) return std::nullopt;
  const auto* parameter = in->right->as<ParameterExpr>();
  if (parameter == nullptr) return std::nullopt;
  const auto found = params->find(parameter->name);
  if (found == params->end()) return std::nullopt;
  const ValueList* list = found->second.get_if<ValueList>();
  if (list == nullptr) return std::nullopt;
  ListMembership sets(*in->left, found->second);
  for (const Value& element : *list) {
    if (const auto* integer = element.get_if<std::int64_t>()) {
      sets.integers_.insert(*integer);
    } else if (const auto* text = element.get_if<std::string>()) {
      sets.strings_.insert(*text);
    } else {
      return std::nullopt;
    }
  }
  return sets;
}

Result<bool> ListMembership::holds(const RowLookup& row, sqlite::Connection& conn,
                                   const Params* params) const {
  TRY_ASSIGN(Value value, eval_expr(*left_, row, conn, params));
  if (const auto* integer = value.get_if<std::int64_t>()) return integers_.contains(*integer);
  if (const auto* text = value.get_if<std::string>()) return strings_.contains(*text);
  // Null IN a list is false or Null, neither of which keeps the row.
  if (value.is_null()) return false;
  TRY_ASSIGN(const Value member, list_membership(value, *list_));
  const bool* truth = member.get_if<bool>();
  return truth != nullptr && *truth;
}

Result<bool> FilterPredicate::holds(const RowLookup& row, sqlite::Connection& conn,
                                    const Params* params) {
  if (!prepared_) {
    membership_ = ListMembership::of(predicate_, params);
    prepared_ = true;
  }
  if (membership_) return membership_->holds(row, conn, params);
  return eval_predicate(predicate_, row, conn, params);
}

}  // namespace tessaryn::cypher
