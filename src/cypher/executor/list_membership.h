// A filter `x IN $list` over many rows, with the list's members held in hash sets once: each row
// then costs a lookup instead of a copy of the list and a pass over it.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "cypher/ast/ast.h"
#include "cypher/param_map.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

class ListMembership {
 public:
  // The sets for `predicate` when it is `x IN $p` and the parameter is a list of integers and
  // strings alone: of these, `=` is true exactly for the same kind and value and false
  // otherwise, never Null, so that a lookup answers as the pass over the list would.
  static std::optional<ListMembership> of(const Expr& predicate, const Params* params);

  // Whether the predicate holds for the row: x is evaluated once; an integer or a string is
  // looked up, Null never holds, any other value is compared with the list as `IN` compares it.
  Result<bool> holds(const RowLookup& row, sqlite::Connection& conn, const Params* params) const;

 private:
  ListMembership(const Expr& left, const Value& list) : left_(&left), list_(&list) {}

  const Expr* left_;
  const Value* list_;  // the parameter's value, which outlives the run
  std::unordered_set<std::int64_t> integers_;
  std::unordered_set<std::string> strings_;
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
