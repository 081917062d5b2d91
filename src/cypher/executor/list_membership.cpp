// A filter `x IN list` answered from hash sets of the list's members.
#include "cypher/executor/list_membership.h"

#include <algorithm>
#include <utility>

#include "cypher/eval/comparison.h"
#include "cypher/eval/mod.h"
#include "cypher/eval/operators.h"
#include "cypher/executor/equal_value_table.h"
#include "cypher/planner/helpers.h"

namespace tessaryn::cypher {

namespace {

// The comparison may give Null instead of a boolean; only a definite true counts as equal.
bool equals(const Value& a, const Value& b) {
  const Value eq = cypher_eq(a, b);
  const bool* truth = eq.get_if<bool>();
  return truth != nullptr && *truth;
}

}  // namespace

// Pointers to the elements are stored, not copies. Several elements may share a hash, hence the
// multimap.
EqualValueSet::EqualValueSet(const ValueList& elements) : elements_(&elements) {
  for (const Value& element : elements) {
    const EqualValueHash h = equal_value_hash(element);
    if (h.group == EqualValueHash::Group::Hashed) {
      hashed_.emplace(h.value, &element);
    } else if (h.group == EqualValueHash::Group::Unhashed) {
      unhashed_.push_back(&element);
    }
  }
}

bool EqualValueSet::contains(const Value& value) const {
  const EqualValueHash h = equal_value_hash(value);
  if (h.group == EqualValueHash::Group::Never) return false;
  if (h.group == EqualValueHash::Group::Unhashed) {
    // A value without a hash may still equal a hashed element, so the whole list is compared.
    return std::any_of(elements_->begin(), elements_->end(),
                       [&](const Value& element) { return equals(value, element); });
  }
  const auto [first, last] = hashed_.equal_range(h.value);
  for (auto it = first; it != last; ++it) {
    if (equals(value, *it->second)) return true;
  }
  // Elements without a hash cannot turn up in the range above, so each is compared apart.
  return std::any_of(unhashed_.begin(), unhashed_.end(),
                     [&](const Value* element) { return equals(value, *element); });
}

std::optional<ListMembership> ListMembership::of(const Expr& predicate, const Params* params,
                                                 sqlite::Connection& conn) {
  const auto* in = predicate.as<BinaryOpExpr>();
  if (in == nullptr || in->op != BinaryOperator::In) return std::nullopt;
  const Value* value = nullptr;
  std::shared_ptr<const Value> computed;
  if (const auto* parameter = in->right->as<ParameterExpr>()) {
    if (params == nullptr) return std::nullopt;
    const auto found = params->find(parameter->name);
    if (found == params->end()) return std::nullopt;
    // Points into the caller's parameter map, which must therefore outlive the result.
    value = &found->second;
  } else if (reads_no_row(*in->right)) {
    Result<Value> list = eval_expr(*in->right, Row(), conn, params);
    if (!list) return std::nullopt;
    // On the heap, so that `list_` and the element pointers in `others_` stay valid when the
    // `ListMembership` is moved or copied.
    computed = std::make_shared<const Value>(std::move(*list));
    value = computed.get();
  } else {
    return std::nullopt;
  }
  const ValueList* list = value->get_if<ValueList>();
  if (list == nullptr) return std::nullopt;
  ListMembership sets(*in->left, *value);
  sets.computed_ = std::move(computed);
  for (const Value& element : *list) {
    if (const auto* integer = element.get_if<std::int64_t>()) {
      sets.integers_.insert(*integer);
    } else if (const auto* text = element.get_if<std::string>()) {
      sets.strings_.insert(*text);
    } else {
      // One element of another kind sends the whole list to `others_`, since `=` can hold across
      // kinds, as between an integer and a float. For [1, 'a', 2.5], 1 and 'a' are first put in
      // their sets, then 2.5 clears both and all three go to the `EqualValueSet`. An empty list
      // leaves every set empty.
      sets.integers_.clear();
      sets.strings_.clear();
      sets.others_ = std::make_shared<const EqualValueSet>(*list);
      break;
    }
  }
  return sets;
}

Result<bool> ListMembership::holds(const RowLookup& row, sqlite::Connection& conn,
                                   const Params* params) const {
  TRY_ASSIGN(Value value, eval_expr(*left_, row, conn, params));
  // Null IN a list is false or Null, neither of which keeps the row.
  if (value.is_null()) return false;
  // Must come before the typed sets, which are empty whenever `others_` is set and would answer
  // false.
  if (others_ != nullptr) return others_->contains(value);
  if (const auto* integer = value.get_if<std::int64_t>()) return integers_.contains(*integer);
  if (const auto* text = value.get_if<std::string>()) return strings_.contains(*text);
  // Reached by a value that is neither integer nor string, tested against a list of only those:
  // 2.0 against [1, 2] is compared element by element here.
  TRY_ASSIGN(const Value member, list_membership(value, *list_));
  const bool* truth = member.get_if<bool>();
  return truth != nullptr && *truth;
}

Result<bool> FilterPredicate::holds(const RowLookup& row, sqlite::Connection& conn,
                                    const Params* params) {
  if (!prepared_) {
    // Built with the first row's `params` and kept, so later calls must pass the same ones.
    // `prepared_` is set even when no membership applies, so the attempt is made once and each row
    // then goes to `eval_predicate`.
    membership_ = ListMembership::of(predicate_, params, conn);
    prepared_ = true;
  }
  if (membership_) return membership_->holds(row, conn, params);
  return eval_predicate(predicate_, row, conn, params);
}

}  // namespace tessaryn::cypher
