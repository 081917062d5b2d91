// The lists that `IN` tests row after row against, where the list reads nothing of the row (a
// parameter's, or an expression of literals and parameters such as `tail($ids)`), each made once
// per statement run and held in hash sets: a row then costs a lookup, not a pass over the list,
// wherever the test stands (a Filter, a join's right side, under NOT, inside AND or a
// projection); and the lists rows carry (a variable's, or one shared by the rows it was bound
// for), each held in a set from its second test on. The answers are `IN`'s own, three-valued: true
// where an element equals the value, else Null where one compares as Null with it (a Null element,
// a list holding one), else false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/runtime/recent_blocks.h"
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
  // At most this many lists carried by rows are held (see `RecentBlocks`).
  static constexpr std::size_t kMaxCarried = 8;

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

  // `value IN list`, for a list a row carries: a list shared by many rows is one list, told by
  // the block it lies in, and is tested from a set made at its second test. A list that no
  // other value holds is tested as without the sets.
  Result<Value> member_carried(const Value& value, const Value& list);

 private:
  struct Computed {
    const Expr* at;
    Expr copy;  // an expression made later at the same address is told apart by its content
    std::optional<Value> value;
  };
  std::unordered_map<const Value*, std::unique_ptr<const ListSet>> sets_;
  std::vector<std::unique_ptr<Computed>> computed_;
  // Per list carried by rows, its set once it was tested twice (null after its first test).
  RecentBlocks<std::unique_ptr<const ListSet>, kMaxCarried> carried_;
};

// The sets of the statement run on this thread, or nullptr (each `IN` then goes through its
// list). Set by `execute_plan` for the length of a run; runs inside it keep it.
MembershipSets*& current_membership_sets_slot();

}  // namespace tessaryn::cypher
