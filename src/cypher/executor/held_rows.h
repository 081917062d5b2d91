// Rows a join reads once and tests again for each of its left rows, held as identifiers and the
// values the rows carry rather than as `Row`s: a row is its shape (the names of its columns, in
// order, which the rows of one side share) and one 8-byte cell per column, an integer (an id) in
// place, any other value as the number of its equal among the distinct values held; a column
// repeating an integer of an earlier one (a node's id beside its variable) takes no cell. The
// rows of one side share most of their values (labels, keys of few values, Null for an absent
// property), so a row costs about its cells and what its values of its own take, where a `Row`
// costs a name, a value and an index slot per column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cypher/runtime/row.h"
#include "types.h"

namespace tessaryn::cypher {

class HeldRows {
  struct Shape;

 public:
  HeldRows() = default;
  HeldRows(HeldRows&&) noexcept = default;
  HeldRows& operator=(HeldRows&&) noexcept = default;
  HeldRows(const HeldRows&) = delete;
  HeldRows& operator=(const HeldRows&) = delete;

  // Holds `row` after the others.
  void push_back(const Row& row);
  std::size_t size() const { return size_; }

  // One held row read as the row it was (its columns, their values and order). A column's cell
  // is read only as the column is: a test reads a few columns of a wide row. The view keeps
  // room of its own for the row's integers, so that showing a row allocates nothing once the
  // widest shape is shown; what `get` gives stays valid until the next `show`, rows held
  // meanwhile included.
  class View final : public RowLookup {
   public:
    explicit View(const HeldRows& rows) : rows_(&rows) {}
    const View& show(std::size_t index);
    const Value* get(std::string_view name) const override;
    void for_each(ColumnCallback callback) const override;
    std::size_t size() const { return shape_ != nullptr ? shape_->names.size() : 0; }

   private:
    const Value& value_at(std::size_t position) const;

    const HeldRows* rows_;
    const Shape* shape_ = nullptr;
    std::size_t first_cell_ = 0;
    mutable std::vector<Value> integers_;  // by position, those of integer cells
  };

 private:
  // What a column's cell holds.
  static constexpr std::int32_t kValueNumber = -1;
  static constexpr std::int32_t kInteger = -2;
  struct Shape {
    std::vector<std::string> names;
    // By position: kValueNumber, kInteger, or the earlier position whose integer it repeats
    // (then no cell).
    std::vector<std::int32_t> cells;
    // By position: where its cell (the repeated column's, for a repeat) lies in the row's, and
    // whether it holds an integer.
    std::vector<std::uint32_t> offsets;
    std::vector<bool> integer;
    std::size_t width = 0;  // cells per row
  };
  // Consecutive rows of one shape, their cells one after another.
  struct Run {
    std::uint32_t shape;
    std::size_t first_row;
    std::size_t first_cell;
  };

  // The kind of the cell of each of the row's columns, into `kinds`.
  static void cell_kinds(const Row& row, std::vector<std::int32_t>& kinds);
  std::uint32_t shape_of(const Row& row);
  // The number of the held value equal to `value` (held now if none is), or of a copy held for
  // this row alone where equality does not say the values are the same (an edge: its `seq`).
  std::uint64_t value_number(const Value& value);

  // Elements in blocks of 2^kShift, so that holding more never copies them all at once, and an
  // element stays where it is; an index is found with a shift and a mask.
  template <class T, unsigned kShift>
  class Blocks {
   public:
    std::size_t size() const { return size_; }
    const T& operator[](std::size_t i) const {
      return blocks_[i >> kShift][i & ((std::size_t{1} << kShift) - 1)];
    }
    void push_back(T value) {
      if ((size_ >> kShift) == blocks_.size()) {
        blocks_.push_back(std::make_unique<T[]>(std::size_t{1} << kShift));
      }
      blocks_[size_ >> kShift][size_ & ((std::size_t{1} << kShift) - 1)] = std::move(value);
      ++size_;
    }

   private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
  };

  // In blocks, as below: a view shows a shape while more rows are held.
  std::deque<Shape> shapes_;
  std::unordered_map<std::string, std::uint32_t> shape_numbers_;  // by names and cell kinds
  std::vector<std::int32_t> kinds_;                               // room for `cell_kinds`
  std::vector<Run> runs_;
  std::size_t size_ = 0;
  Blocks<std::uint64_t, 12> cells_;
  Blocks<Value, 8> values_;
  // The distinct values by hash: open addressing, a power of two in size, at most half full; a
  // slot holds a value's number plus one (0: free).
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint64_t> hashes_;  // by value number; 0 for a value held for one row
  std::size_t pooled_ = 0;
};

}  // namespace tessaryn::cypher
