// The sets of the lists `IN` tests rows against, made once per statement run.
#include "cypher/runtime/membership_sets.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cypher/eval/comparison.h"
#include "cypher/eval/operators.h"
#include "cypher/executor/equal_value_table.h"
#include "cypher/planner/helpers.h"

namespace tessaryn::cypher {

ListSet::ListSet(const ValueList& elements) : elements_(&elements) {
  for (const Value& element : elements) {
    if (element.is_null()) {
      holds_null_ = true;
      continue;
    }
    // NaN equals nothing, and compares as false with everything.
    if (const double* d = element.get_if<double>(); d != nullptr && std::isnan(*d)) continue;
    const EqualValueHash h = equal_value_hash(element);
    if (h.group == EqualValueHash::Group::Hashed) {
      hashed_.emplace(h.value, &element);
    } else {
      compared_.push_back(&element);
    }
  }
}

Value ListSet::member(const Value& value) const {
  if (elements_->empty()) return Value(false);
  if (value.is_null()) return Value();
  const EqualValueHash h = equal_value_hash(value);
  // A value holding a Null, a NaN or a kind not hashed is compared with every element.
  if (h.group != EqualValueHash::Group::Hashed) {
    bool unknown = false;
    for (const Value& element : *elements_) {
      const Value eq = cypher_eq(value, element);
      if (const bool* truth = eq.get_if<bool>()) {
        if (*truth) return Value(true);
      } else {
        unknown = true;
      }
    }
    return unknown ? Value() : Value(false);
  }
  // Of two values without a Null inside, `=` is true or false, and true only where their hashes
  // agree.
  const auto [first, last] = hashed_.equal_range(h.value);
  for (auto it = first; it != last; ++it) {
    const Value eq = cypher_eq(value, *it->second);
    if (const bool* truth = eq.get_if<bool>(); truth != nullptr && *truth) return Value(true);
  }
  bool unknown = holds_null_;
  for (const Value* element : compared_) {
    const Value eq = cypher_eq(value, *element);
    if (const bool* truth = eq.get_if<bool>()) {
      if (*truth) return Value(true);
    } else {
      unknown = true;
    }
  }
  return unknown ? Value() : Value(false);
}

MembershipSets::MembershipSets() = default;
MembershipSets::~MembershipSets() = default;

Result<Value> MembershipSets::member(const Value& value, const Value& list) {
  const ValueList* elements = list.get_if<ValueList>();
  if (elements == nullptr || elements->size() < kMinElements) {
    return list_membership(value, list);
  }
  auto [found, made] = sets_.try_emplace(&list);
  if (made) found->second = std::make_unique<const ListSet>(*elements);
  return found->second->member(value);
}

Result<Value> MembershipSets::member_carried(const Value& value, const Value& list) {
  const ValueList* elements = list.get_if<ValueList>();
  // A list no other value holds (one made for this test) cannot be tested again.
  if (elements == nullptr || elements->size() < kMinElements || list.shared_block() == nullptr) {
    return list_membership(value, list);
  }
  if (std::unique_ptr<const ListSet>* set = carried_.find(list)) {
    // The elements lie in the block the kept copy holds.
    if (*set == nullptr) *set = std::make_unique<const ListSet>(*elements);
    return (*set)->member(value);
  }
  carried_.keep(list, nullptr);
  return list_membership(value, list);
}

const Value* MembershipSets::row_free_list(const Expr& right,
                                           FunctionRef<Result<Value>()> evaluate) {
  // A parameter or a variable is read in place; a literal is no list.
  if (right.is<ParameterExpr>() || right.is<VariableExpr>() || right.is<LiteralExpr>()) {
    return nullptr;
  }
  for (const std::unique_ptr<Computed>& computed : computed_) {
    if (computed->at == &right && expr_eq(computed->copy, right)) {
      return computed->value ? &*computed->value : nullptr;
    }
  }
  if (computed_.size() == kMaxComputed) return nullptr;
  auto computed = std::make_unique<Computed>(Computed{&right, right, std::nullopt});
  if (reads_no_row(right)) {
    Result<Value> value = evaluate();
    if (value) computed->value = std::move(*value);
  }
  computed_.push_back(std::move(computed));
  const Computed& added = *computed_.back();
  return added.value ? &*added.value : nullptr;
}

MembershipSets*& current_membership_sets_slot() {
  thread_local MembershipSets* slot = nullptr;
  return slot;
}

}  // namespace tessaryn::cypher
