// The lists that `IN` tests row after row against, where the list reads nothing of the row (a
// parameter's, or an expression of literals and parameters such as `tail($ids)`), each made once
// per statement run and held in hash sets: a row then costs a lookup, not a pass over the list,
// wherever the test stands (a Filter, a join's right side, under NOT, inside AND or a
// projection). The answers are `IN`'s own, three-valued: true where an element equals the value,
// else Null where one compares as Null with it (a Null element, a list holding one), else false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "cypher/ast/ast.h"
#include "error.h"
#include "function_ref.h"
#include "types.h"

namespace tessaryn::cypher {

// The elements of one list, found by value as `=` finds them.
class ListSet {
 public:
  // Borrows the elements, which must outlive the set and stay where they are.
  explicit ListSet(const ValueList& elements);

  // `value IN` the list: what `list_membership` answers for it.
  Value member(const Value& value) const;

 private:
  const ValueList* elements_;
  // The elements `=` finds by hash (no Null or NaN inside them), by the hash equal values share.
  std::unordered_multimap<std::uint64_t, const Value*> hashed_;
  // The elements compared one by one: those not hashed, and those holding a Null or NaN inside.
  std::vector<const Value*> compared_;
  bool holds_null_ = false;  // an element is Null itself
};

class MembershipSets {
 public:
  // Shorter lists are compared element by element, as without the sets.
  static constexpr std::size_t kMinElements = 8;
  // At most this many expressions' lists are held.
  static constexpr std::size_t kMaxComputed = 64;

  MembershipSets();
  MembershipSets(const MembershipSets&) = delete;
  MembershipSets& operator=(const MembershipSets&) = delete;
  ~MembershipSets();

  // `value IN list`, for a list that stays where it is for the run (a parameter's value, or one
  // `row_free_list` gave): from its set, made at the first test of it.
  Result<Value> member(const Value& value, const Value& list);

  // The value of `right`, the list side of an `IN`, when it reads nothing of the row: evaluated
  // by `evaluate` at its first use and kept for the run. Null when it reads the row or its
  // evaluation fails: it is evaluated as before then, and meets its failure there.
  const Value* row_free_list(const Expr& right, FunctionRef<Result<Value>()> evaluate);

 private:
  struct Computed {
    const Expr* at;
    Expr copy;  // an expression made later at the same address is told apart by its content
    std::optional<Value> value;
  };
  std::unordered_map<const Value*, std::unique_ptr<const ListSet>> sets_;
  std::vector<std::unique_ptr<Computed>> computed_;
};

// The sets of the statement run on this thread, or nullptr (each `IN` then goes through its
// list). Set by `execute_plan` for the length of a run; runs inside it keep it.
MembershipSets*& current_membership_sets_slot();

}  // namespace tessaryn::cypher
