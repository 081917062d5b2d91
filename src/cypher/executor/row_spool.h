// The rows a write holds between reading its whole input and writing: past the first few, each
// row kept compactly, as the numbers of its column names and the stored form of its values, and
// rebuilt when it is taken. Its own small encoding over the value codec, as no row type of ours is
// stored.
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
#include "storage/sqlite.h"

namespace tessaryn::cypher {

class RowSpool {
 public:
  // The first rows are kept as they are: a write of a few rows, the common case, pays for no
  // encoding; past them each row is held compactly.
  static constexpr std::size_t kKeptWhole = 16;

  // Keeps the row at the end. A row with a value the stored form cannot hold is kept as it is.
  void push(Row row);
  // Keeps rows already held in memory as they are, at the end: encoding them would save nothing.
  void push_whole(std::vector<Row> rows);
  std::size_t size() const { return count_; }
  // The rows in the order they were pushed, each once; none after the last.
  Result<std::optional<Row>> take();

 private:
  std::uint32_t name_number(const std::string& name);

  std::vector<std::uint8_t> bytes_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint32_t> numbers_;
  std::vector<Row> whole_;  // the rows kept as they are, in order
  std::size_t count_ = 0;
  std::size_t read_ = 0;        // position in `bytes_`
  std::size_t whole_read_ = 0;  // rows of `whole_` taken
};

// A write's input run to its end before the first write, so that no write sees its own effects
// as new input (the eager barrier); the rows wait in the spool.
Result<RowSpool> spool_input(sqlite::Connection& conn, const PlanOp& input, ExecutionContext& ctx);

// Whether the write `op` hands its rows on: not at the statement's root, where nothing reads them.
template <class Op>
bool hands_rows_on(const ExecutionContext& ctx, const Op& op) {
  return ctx.dropped_output != static_cast<const void*>(&op);
}

// Takes every row of the spool in order through `write` (Row& → Result<void>); the rows as
// written are the output when `keep`, else each goes once written.
template <class Write>
Result<std::vector<Row>> write_rows(RowSpool& input, bool keep, Write&& write) {
  std::vector<Row> out;
  if (keep) out.reserve(input.size());
  while (true) {
    TRY_ASSIGN(std::optional<Row> row, input.take());
    if (!row) return out;
    TRY(write(*row));
    if (keep) out.push_back(std::move(*row));
  }
}

}  // namespace tessaryn::cypher
