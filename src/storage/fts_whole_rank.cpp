// The whole table's ranking of a search of a table with cut rows (see fts_whole_rank.h).
//
// FTS5's bm25 ranks a row D for a query of phrases q1..qn as
//   -sum_i idf(qi) * f(qi,D) * (k1 + 1) / (f(qi,D) + k1 * (1 - b + b * |D| / avgdl))
// where f(qi,D) counts the phrase's instances in D, |D| the row's tokens, avgdl the table's
// tokens over its rows N, and idf(qi) = log((N - n(qi) + 0.5) / (n(qi) + 0.5)) (1e-6 where that is
// not positive) with n(qi) the rows that hold qi alone. Per row, f and |D| depend only on the
// row's own text: a row that is not cut has them right in the table, a cut row in its whole copy.
// The statistics are put together from both: N is the table's (the copy's rows are rows of the
// table), its tokens are the table's less those of the cut rows as cut plus those of their copy,
// and n(qi) counts the table's rows that are not cut and the copy's rows. A function of our own
// gathers f, |D| and n(qi) through FTS5's API for auxiliary functions, the same values that its
// bm25 reads, and the rank is computed here as bm25 computes it, step by step in the same order,
// so that it is the same number.
#include "storage/fts_whole_rank.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>
#include <string>

#include "storage/connection_state.h"
#include "storage/index.h"

namespace tessaryn {
namespace {

constexpr const char* kGatherFunction = "tessaryn_fts_gather";
constexpr const char* kGatherPointer = "tessaryn_fts_gather";

// What the gather function finds in one table for one query.
struct Gathered {
  // The rows not taken (their whole copy answers for them), in id order.
  std::span<const NodeId> left_out;
  // Whether matching rows are taken; else only the phrases are counted.
  bool take_rows = true;
  // Whether the phrases are counted: on the function's first call.
  bool counted = false;
  std::size_t phrases = 0;
  std::vector<std::int64_t> phrase_rows;      // the rows that hold each phrase alone
  std::vector<std::int64_t> phrase_left_out;  // of them, the rows left out
  // The rows taken, each with its tokens and the instances of each phrase (`phrases` a row).
  std::vector<NodeId> ids;
  std::vector<int> tokens;
  std::vector<double> instances;
};

struct PhraseCount {
  const Fts5ExtensionApi* api;
  std::span<const NodeId> left_out;
  std::int64_t rows = 0;
  std::int64_t left = 0;
};

bool is_left_out(std::span<const NodeId> left_out, std::int64_t rowid) {
  return std::binary_search(left_out.begin(), left_out.end(),
                            NodeId(static_cast<std::uint64_t>(rowid)));
}

int count_row(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
  auto* count = static_cast<PhraseCount*>(data);
  ++count->rows;
  if (is_left_out(count->left_out, api->xRowid(fts))) ++count->left;
  return SQLITE_OK;
}

int gather_row(const Fts5ExtensionApi* api, Fts5Context* fts, Gathered& found) {
  int rc = SQLITE_OK;
  if (!found.counted) {
    found.phrases = static_cast<std::size_t>(api->xPhraseCount(fts));
    for (std::size_t i = 0; rc == SQLITE_OK && i < found.phrases; ++i) {
      PhraseCount count{api, found.left_out};
      rc = api->xQueryPhrase(fts, static_cast<int>(i), &count, count_row);
      found.phrase_rows.push_back(count.rows);
      found.phrase_left_out.push_back(count.left);
    }
    found.counted = rc == SQLITE_OK;
  }
  if (rc != SQLITE_OK || !found.take_rows) return rc;
  const std::int64_t rowid = api->xRowid(fts);
  if (is_left_out(found.left_out, rowid)) return SQLITE_OK;
  int tokens = 0;
  rc = api->xColumnSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  const std::size_t at = found.instances.size();
  found.instances.resize(at + found.phrases, 0.0);
  int count = 0;
  rc = api->xInstCount(fts, &count);
  for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) found.instances[at + static_cast<std::size_t>(phrase)] += 1.0;
  }
  if (rc != SQLITE_OK) return rc;
  found.ids.push_back(NodeId(static_cast<std::uint64_t>(rowid)));
  found.tokens.push_back(tokens);
  return SQLITE_OK;
}

void gather(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
            sqlite3_value** args) {
  auto* found =
      count >= 1 ? static_cast<Gathered*>(sqlite3_value_pointer(args[0], kGatherPointer)) : nullptr;
  if (found == nullptr) {
    sqlite3_result_error(context, "tessaryn_fts_gather: called without its search", -1);
    return;
  }
  int rc = SQLITE_NOMEM;
  try {
    rc = gather_row(api, fts, *found);
  } catch (const std::exception&) {
    // Only an allocation can fail here.
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
  } else {
    sqlite3_result_null(context);
  }
}

Result<void> make_gather_known(sqlite::Connection& conn) {
  bool& known = conn.state().fts_rank_function;
  if (known) return {};
  fts5_api* fts5 = nullptr;
  {
    auto stmt = TRY(conn.prepare("SELECT fts5(?1)"));
    TRY(stmt.bind_pointer(1, static_cast<void*>(&fts5), "fts5_api_ptr"));
    TRY(stmt.step());
  }
  if (fts5 == nullptr) return tl::unexpected(Error::storage(0, "FTS5 is not available"));
  const int rc = fts5->xCreateFunction(fts5, kGatherFunction, nullptr, gather, nullptr);
  if (rc != SQLITE_OK) return tl::unexpected(sqlite::sqlite_failure(conn.raw(), rc));
  known = true;
  return {};
}

using Failure = tl::unexpected<FtsRankFailure>;

Failure fail(FtsRankFailure::Stage stage, Error error) {
  return Failure(FtsRankFailure{stage, std::move(error)});
}

// Runs the gather function over the matches of `query` in `from` (a table, qualified where it
// must be) whose hidden column is `name`, or over the first match only where `first_only`.
tl::expected<void, FtsRankFailure> gather_matches(sqlite::Connection& conn, std::string_view from,
                                                  std::string_view name,
                                                  std::optional<std::string_view> column,
                                                  std::string_view query, bool first_only,
                                                  Gathered& found) {
  const std::string quoted = quote_identifier(name);
  auto stmt = conn.prepare_cached(
      fmt::format("SELECT {0}({1}, ?2) FROM {2} WHERE {3} MATCH ?1{4}", kGatherFunction, quoted,
                  from, column ? quote_identifier(*column) : quoted, first_only ? " LIMIT 1" : ""));
  if (!stmt) return fail(FtsRankFailure::Stage::Prepare, std::move(stmt).error());
  if (auto bound = (*stmt)->bind_text(1, query); !bound)
    return fail(FtsRankFailure::Stage::Step, std::move(bound).error());
  if (auto bound = (*stmt)->bind_pointer(2, &found, kGatherPointer); !bound)
    return fail(FtsRankFailure::Stage::Step, std::move(bound).error());
  while (true) {
    auto more = (*stmt)->step();
    if (!more) return fail(FtsRankFailure::Stage::Step, std::move(more).error());
    if (!*more) return {};
  }
}

// Three characters in a row that the table indexes as one trigram: the first three of a text
// before its first NUL (what an earlier build indexed of it) that hold no NUL stand-in.
std::optional<std::string> indexed_trigram(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::size_t start = 0;
  int chars = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // U+110000, as the stand-in encodes it, leads with F4 90.
    const bool stand_in =
        lead == 0xF4 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0x90;
    at += length;
    if (stand_in || at > text.size()) {
      start = at;
      chars = 0;
      continue;
    }
    if (++chars == 3) return std::string(text.substr(start, at - start));
  }
  return std::nullopt;
}

// Counts the phrases of `query` in a table where no row matches it: the query is searched
// together with a trigram that some row holds, which adds a last phrase and a match, so the
// gather function runs once. Every count is 0 where no row holds a trigram.
tl::expected<void, FtsRankFailure> count_phrases(sqlite::Connection& conn, std::string_view from,
                                                 std::string_view name,
                                                 std::optional<std::string_view> column,
                                                 std::string_view query, std::size_t phrases,
                                                 Gathered& found) {
  std::optional<std::string> trigram;
  {
    auto texts = conn.prepare(fmt::format("SELECT CAST(content AS BLOB) FROM {}", from));
    if (!texts) return fail(FtsRankFailure::Stage::Step, std::move(texts).error());
    while (!trigram) {
      auto more = texts->step();
      if (!more) return fail(FtsRankFailure::Stage::Step, std::move(more).error());
      if (!*more) break;
      auto text = texts->column_blob(0);
      if (!text) return fail(FtsRankFailure::Stage::Step, std::move(text).error());
      trigram = indexed_trigram(
          std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    }
  }
  found.take_rows = false;
  if (trigram) {
    const std::string joined = fmt::format("({}) OR {}", query, quote_identifier(*trigram));
    if (auto gathered = gather_matches(conn, from, name, column, joined, true, found); !gathered)
      return gathered;
  }
  if (!found.counted || found.phrases < phrases) {
    found.phrases = phrases;
    found.phrase_rows.assign(phrases, 0);
    found.phrase_left_out.assign(phrases, 0);
    found.counted = true;
  }
  return {};
}

// A table's row count and tokens, as FTS5 keeps them in its averages record (row 1 of its data
// table): varints, the rows first, then each column's tokens.
struct Totals {
  std::int64_t rows = 0;
  std::int64_t tokens = 0;
};

std::size_t read_varint(ByteView bytes, std::size_t at, std::uint64_t& value) {
  value = 0;
  for (std::size_t i = 0; at + i < bytes.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[at + i]);
    if (i == 8) {
      value = (value << 8) | byte;
      return at + i + 1;
    }
    value = (value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return at + i + 1;
  }
  return bytes.size();
}

Result<Totals> read_totals(sqlite::Connection& conn, std::string_view data_table) {
  auto stmt =
      TRY(conn.prepare_cached(fmt::format("SELECT block FROM {} WHERE id = 1", data_table)));
  Totals totals;
  if (!TRY(stmt->step())) return totals;
  const ByteView block = TRY(stmt->column_blob(0));
  std::uint64_t value = 0;
  std::size_t at = read_varint(block, 0, value);
  totals.rows = static_cast<std::int64_t>(value);
  while (at < block.size()) {
    at = read_varint(block, at, value);
    totals.tokens += static_cast<std::int64_t>(value);
  }
  return totals;
}

}  // namespace

Result<std::int64_t> fts_row_tokens(sqlite::Connection& conn, std::string_view table, NodeId id) {
  auto size = TRY(conn.prepare_cached(fmt::format(
      "SELECT sz FROM {} WHERE id = ?1", quote_identifier(std::string(table) + "_docsize"))));
  TRY(size->bind_int64(1, static_cast<std::int64_t>(id.value)));
  if (!TRY(size->step())) return 0;
  std::uint64_t value = 0;
  read_varint(TRY(size->column_blob(0)), 0, value);
  return static_cast<std::int64_t>(value);
}

tl::expected<std::vector<FtsHit>, FtsRankFailure> fts_search_as_whole(
    sqlite::Connection& conn, std::string_view table, std::optional<std::string_view> column,
    std::string_view query, FtsCutRows& cut) {
  using Stage = FtsRankFailure::Stage;
  if (auto known = make_gather_known(conn); !known) return fail(Stage::Prepare, known.error());

  Gathered in_table;
  in_table.left_out = cut.rows;
  const std::string quoted = quote_identifier(table);
  if (auto found = gather_matches(conn, quoted, table, column, query, false, in_table); !found)
    return tl::unexpected(std::move(found).error());
  if (auto copied = copy_cut_rows_whole(conn, cut); !copied)
    return fail(Stage::Copy, std::move(copied).error());
  // The copy has the one column "content", which a column search names.
  sqlite::Connection& whole = *cut.copy;
  if (auto known = make_gather_known(whole); !known) return fail(Stage::Prepare, known.error());
  const std::string copy = quote_identifier(cut.whole_table);
  Gathered in_copy;
  if (auto found = gather_matches(whole, copy, cut.whole_table, column, query, false, in_copy);
      !found)
    return tl::unexpected(std::move(found).error());

  std::vector<FtsHit> hits;
  if (in_table.ids.empty() && in_copy.ids.empty()) return hits;
  const std::size_t phrases = in_table.counted ? in_table.phrases : in_copy.phrases;
  if (!in_table.counted) {
    if (auto counted = count_phrases(conn, quoted, table, column, query, phrases, in_table);
        !counted)
      return tl::unexpected(std::move(counted).error());
  }
  if (!in_copy.counted) {
    if (auto counted = count_phrases(whole, copy, cut.whole_table, column, query, phrases, in_copy);
        !counted)
      return tl::unexpected(std::move(counted).error());
  }
  auto table_totals = read_totals(conn, quote_identifier(std::string(table) + "_data"));
  if (!table_totals) return fail(Stage::Step, std::move(table_totals).error());
  auto copy_totals = read_totals(whole, quote_identifier(cut.whole_table + "_data"));
  if (!copy_totals) return fail(Stage::Step, std::move(copy_totals).error());

  // As FTS5's bm25 computes them, from the whole table's statistics.
  const double k1 = 1.2;
  const double b = 0.75;
  const std::int64_t rows = table_totals->rows;
  const std::int64_t tokens = table_totals->tokens - cut.cut_tokens + copy_totals->tokens;
  const double avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  std::vector<double> idf(phrases);
  for (std::size_t i = 0; i < phrases; ++i) {
    const std::int64_t holding =
        in_table.phrase_rows[i] - in_table.phrase_left_out[i] + in_copy.phrase_rows[i];
    double value = std::log((static_cast<double>(rows - holding) + 0.5) /
                            (static_cast<double>(holding) + 0.5));
    if (value <= 0.0) value = 1e-6;
    idf[i] = value;
  }
  for (const Gathered* found : {&in_table, &in_copy}) {
    for (std::size_t r = 0; r < found->ids.size(); ++r) {
      const double length = static_cast<double>(found->tokens[r]);
      double score = 0.0;
      for (std::size_t i = 0; i < phrases; ++i) {
        const double f = found->instances[r * found->phrases + i];
        score += idf[i] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * length / avgdl)));
      }
      hits.push_back(FtsHit{found->ids[r], -1.0 * score});
    }
  }
  std::sort(hits.begin(), hits.end(), [](const FtsHit& x, const FtsHit& y) {
    return x.rank != y.rank ? x.rank < y.rank : x.node_id < y.node_id;
  });
  return hits;
}

}  // namespace tessaryn
