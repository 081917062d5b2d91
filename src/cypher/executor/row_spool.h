// The rows a write holds between reading its whole input and writing: past the first megabytes,
// each row kept compactly, as the numbers of its column names and the stored form of its values,
// and rebuilt when it is taken. Its own small encoding over the value codec, as no row type of
// ours is stored.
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
  // by an estimate of their heap memory, else compactly. An empty row, and a row with a value the
  // stored form cannot hold, is kept as it is.
  void push(Row row);
  // Keeps rows already held in memory as they are, at the end: encoding them would save nothing.
  void push_whole(std::vector<Row> rows);
  std::size_t size() const { return count_; }
  // How many of the rows are kept as they are.
  std::size_t kept_whole() const { return whole_.size(); }
  // The rows in the order they were pushed, each once; none after the last.
  Result<std::optional<Row>> take();

 private:
  std::uint32_t name_number(const std::string& name);

  std::vector<std::uint8_t> bytes_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint32_t> numbers_;
  std::vector<Row> whole_;  // the rows kept as they are, in order
  std::size_t whole_bytes_;
  std::size_t whole_held_ = 0;  // the estimate for the rows of `whole_`
  std::size_t count_ = 0;
  std::size_t read_ = 0;        // position in `bytes_`
  std::size_t whole_read_ = 0;  // rows of `whole_` taken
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
