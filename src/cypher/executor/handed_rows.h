// The rows a write operator hands on to the clauses after it, made once it has written every
// row: held as its input was, in a spool, and each finished as it is taken, so that neither the
// write nor the clauses after it hold every row as it is.
//
// Finishing a row reads what the write left in storage, so nothing may write from the moment the
// rows are made until the last is taken. That holds because a write after this one reads its
// whole input (these rows among it) before its own first write, and writes sit only on the input
// side of a join, never on a side run once per row taken. `WrittenEntities::finish` relies on the
// rule: the connection's count of changes stays as it was at the first row taken, and a change
// there is an internal error, not a row finished from the wrong state.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/executor/row_iter.h"
#include "cypher/executor/row_spool.h"
#include "cypher/executor/written_entities.h"
#include "cypher/runtime/row.h"
#include "error.h"

namespace tessaryn::cypher {

class HandedRows {
 public:
  // No rows: those of a write at the statement's root, which nothing reads.
  HandedRows() = default;
  // Rows as they were written; with `written`, each is finished (`WrittenEntities::finish`) as
  // it is taken.
  explicit HandedRows(RowSpool rows, std::unique_ptr<WrittenEntities> written = nullptr)
      : rows_(std::move(rows)), written_(std::move(written)) {}
  explicit HandedRows(std::vector<Row> rows, std::unique_ptr<WrittenEntities> written = nullptr);

  // The rows in the order they were written, each once; none after the last.
  Result<std::optional<Row>> take();
  // How the row last taken was held (see RowSpool::push_as_taken).
  const RowSpool& spool() const { return rows_; }

 private:
  RowSpool rows_;
  std::unique_ptr<WrittenEntities> written_;
};

// The rows, taken as they are pulled.
RowIterPtr make_handed_row_iter(HandedRows rows);

// Drops the columns of the names in `unread` (a write's `unread`: no operator after the write
// reads them) from a row to hand on.
void drop_unread(Row& row, std::span<const std::string> unread);

// Takes every row of the spool in order through `write` (Row& → Result<void>); the rows as
// written are the output when `keep`, without the columns of `unread` and each held as its input
// row was, else each goes once written.
template <class Write>
Result<RowSpool> write_rows(RowSpool& input, bool keep, std::span<const std::string> unread,
                            Write&& write) {
  RowSpool out;
  while (true) {
    TRY_ASSIGN(std::optional<Row> row, input.take());
    if (!row) return out;
    TRY(write(*row));
    if (!keep) continue;
    drop_unread(*row, unread);
    out.push_as_taken(std::move(*row), input);
  }
}

// `write_rows` with the copies of written entities kept as stored: `write` syncs `written`
// before each item and reports each write to it.
template <class Write>
Result<HandedRows> write_rows(RowSpool& input, bool keep, std::span<const std::string> unread,
                              std::unique_ptr<WrittenEntities> written, Write&& write) {
  TRY_ASSIGN(RowSpool rows, write_rows(input, keep, unread, [&](Row& row) -> Result<void> {
               TRY(write(row));
               TRY(written->hand_on(row));
               written->next_row();
               return {};
             }));
  return HandedRows(std::move(rows), std::move(written));
}

}  // namespace tessaryn::cypher
