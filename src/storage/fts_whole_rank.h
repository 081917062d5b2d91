// The ranked search of a trigram table some of whose rows an earlier build cut at a NUL, ranked
// as FTS5 ranks the table once those rows are indexed whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "error.h"
#include "storage/fts.h"
#include "storage/sqlite.h"

namespace tessaryn {

// Where the search failed: preparing or stepping one of its statements (the caller's query is
// read while they step), or making the whole copy of the cut rows.
struct FtsRankFailure {
  enum class Stage : std::uint8_t { Prepare, Step, Copy };
  Stage stage;
  Error error;
};

// The tokens that the single-column full-text table `table` counts for the row `id`, as its
// docsize table keeps them; 0 for a row it does not hold.
Result<std::int64_t> fts_row_tokens(sqlite::Connection& conn, std::string_view table, NodeId id);

// The matches of the caller's FTS5 query in `table`, best first, each with the bm25 rank that
// FTS5 gives it in the table with every row of `cut` indexed whole: the same rows, the same
// ranks, in the same order (ties in id order, as FTS5 yields them to its sort). The rows of `cut`
// are searched in their whole copy (`copy_cut_rows_whole`), the others in the table, and both
// are ranked by the whole table's statistics: its row count, its tokens with the cut rows
// counted whole, and for each phrase the rows that hold it, whole. `column` as in
// `fts_search_sql`.
tl::expected<std::vector<FtsHit>, FtsRankFailure> fts_search_as_whole(
    sqlite::Connection& conn, std::string_view table, std::optional<std::string_view> column,
    std::string_view query, FtsCutRows& cut);

}  // namespace tessaryn
