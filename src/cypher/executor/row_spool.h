// The rows a write holds between reading its whole input and writing, and those it hands on:
// past the first megabytes, each row kept compactly, as the numbers of its column names and the
// stored form of its values, and rebuilt when it is taken. Its own small encoding over the value
// codec, as no row type of ours is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cypher/planner/plan.h"
#include "cypher/runtime/context.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "function_ref.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// The lists, maps and texts that rows share (by `Value::shared_block`), each with its size.
using SharedBlocks = std::unordered_map<const void*, std::size_t>;

// About the memory `row` takes as it is (its text, elements and entries included), each value it
// shares with other rows counted whole.
std::size_t row_memory(const Row& row);

class RowSpool {
 public:
  // Rows are kept as they are until those kept take about this much memory (see `push`): a
  // write of a few rows or of a batch of thousands, the common cases, pays for no encoding and
  // rebuilding; past it each row is held compactly, in a tenth of the memory or less, so that a
  // write over millions of rows holds its input in hundreds of megabytes rather than gigabytes.
  static constexpr std::size_t kWholeBytes = std::size_t{32} << 20;

  // `whole_bytes`: about how much memory the rows kept as they are may take; with 0 every row
  // the stored form can hold is held compactly.
  explicit RowSpool(std::size_t whole_bytes = kWholeBytes) : whole_bytes_(whole_bytes) {}

  // Keeps the row at the end: as it is while the rows kept so far take less than `whole_bytes`,
  // by an estimate of their heap memory (a list, map or text they share counted once), or where
  // it shares more with them than it holds of its own; else compactly. A row with a value the
  // stored form cannot hold is kept as it is.
  void push(Row row);
  // Keeps rows already held in memory as they are, at the end: encoding them would save nothing.
  void push_whole(std::vector<Row> rows);
  // Keeps the row at the end held as the row last taken from `from` was, without an estimate:
  // a write holds each row it hands on as its input row was held, so that the rows it keeps as
  // they are stay those its input kept within the budget. Of several rows pushed for one row
  // taken (a MERGE that matches several), only the first is kept as it is.
  void push_as_taken(Row row, const RowSpool& from);
  // The compact rows are held in blocks of about this size, a row never split between two; a
  // block is freed once its rows are taken, so that a write handing on its rows as it takes its
  // input holds each row about once.
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  // The room a block starts with.
  static constexpr std::size_t kFirstBlockBytes = std::size_t{1} << 12;

  std::size_t size() const { return count_; }
  // How many of the rows are kept as they are.
  std::size_t kept_whole() const { return whole_.size(); }
  // The rows in the order they were pushed, each once; none after the last.
  Result<std::optional<Row>> take();

 private:
  void keep_whole(Row row);
  void keep_compactly(Row row);
  // The block the next row goes in.
  std::vector<std::uint8_t>& open_block();
  // The number of the name of the column at `position` of a row.
  std::uint32_t name_number(std::size_t position, const std::string& name);

  // Per row, in order: the marker of a row kept whole, or the row held compactly.
  std::vector<std::vector<std::uint8_t>> blocks_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint32_t> numbers_;
  std::vector<std::uint32_t> recent_;  // per position, the number of the name there last
  std::vector<Row> whole_;             // the rows kept as they are, in order
  std::size_t whole_bytes_;
  std::size_t whole_held_ = 0;  // the estimate for the rows of `whole_`
  // The shared lists, maps and texts rows of `whole_` hold, counted once in `whole_held_`. Where
  // those rows are taken and a block freed, another may come at its address: only the estimate
  // is misled, never a row.
  SharedBlocks held_blocks_;
  std::size_t count_ = 0;
  std::size_t read_block_ = 0;  // the block being taken from
  std::size_t read_ = 0;        // position in that block
  std::size_t whole_read_ = 0;  // rows of `whole_` taken
  bool took_whole_ = false;     // whether the row last taken was kept as it is
  std::size_t taken_ = 0;       // rows taken
  // In `push_as_taken`, the count of rows `from` had taken when a row was last kept as it is.
  std::size_t kept_at_take_ = 0;
};

// A write's input run to its end before the first write, so that no write sees its own effects
// as new input (the eager barrier); the rows wait in the spool. `note`, when given, sees each
// row in order as it is read, before the spool holds it: what the write gathers over its whole
// input before the first write is gathered there, and no row is held whole for it.
Result<RowSpool> spool_input(sqlite::Connection& conn, const PlanOp& input, ExecutionContext& ctx);
Result<RowSpool> spool_input(sqlite::Connection& conn, const PlanOp& input, ExecutionContext& ctx,
                             FunctionRef<void(const Row&)> note);

// Whether the write `op` hands its rows on: not at the statement's root, where nothing reads them.
template <class Op>
bool hands_rows_on(const ExecutionContext& ctx, const Op& op) {
  return ctx.dropped_output != static_cast<const void*>(&op);
}

}  // namespace tessaryn::cypher
