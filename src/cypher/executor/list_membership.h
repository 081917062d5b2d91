// A filter `x IN list` over many rows, where the list is a parameter or an expression that reads
// nothing of the row, with the list's members held in hash sets once: each row then costs a
// lookup instead of a copy of the list and a pass over it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/param_map.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// The elements of a list found by value as `=` finds them: whether one of them equals a value.
// Elements are grouped by the hash that values equal under `=` share (`equal_value_hash`), so a
// value is compared with the elements of its group and with those that are not hashed, not with
// every element. An element that `=` never finds true (Null, NaN, or a list or map holding one)
// is in no group.
class EqualValueSet {
 public:
  // Borrows the elements, which must outlive the set and stay where they are.
  explicit EqualValueSet(const ValueList& elements);

  // Whether some element = value is true.
  bool contains(const Value& value) const;

 private:
  const ValueList* elements_;
  std::unordered_multimap<std::uint64_t, const Value*> hashed_;
  std::vector<const Value*> unhashed_;
};

class ListMembership {
 public:
  // The sets for `predicate` when it is `x IN list`, the list a parameter's or that of an
  // expression that reads nothing of the row (evaluated here, once): none when the list is not
  // one, or its expression fails, which each row then meets as before. A list of integers and
  // strings alone is held in sets of each (of these, `=` is true exactly for the same kind and
  // value, never Null); any other list in an `EqualValueSet`.
  static std::optional<ListMembership> of(const Expr& predicate, const Params* params,
                                          sqlite::Connection& conn);

  // Whether the predicate holds for the row: x is evaluated once and looked up; Null never
  // holds, and a value the sets do not hold is compared with the list as `IN` compares it.
  Result<bool> holds(const RowLookup& row, sqlite::Connection& conn, const Params* params) const;

 private:
  ListMembership(const Expr& left, const Value& list) : left_(&left), list_(&list) {}

  const Expr* left_;
  const Value* list_;  // the parameter's value, which outlives the run, or `computed_`
  std::shared_ptr<const Value> computed_;
  std::unordered_set<std::int64_t> integers_;
  std::unordered_set<std::string> strings_;
  std::shared_ptr<const EqualValueSet> others_;  // any other list
};

// A filter's predicate evaluated row after row, as eval_predicate evaluates it; `x IN $list`
// through a ListMembership made at the first row, when one applies.
class FilterPredicate {
 public:
  explicit FilterPredicate(const Expr& predicate) : predicate_(predicate) {}
  Result<bool> holds(const RowLookup& row, sqlite::Connection& conn, const Params* params);

 private:
  const Expr& predicate_;
  bool prepared_ = false;
  std::optional<ListMembership> membership_;
};

}  // namespace tessaryn::cypher
