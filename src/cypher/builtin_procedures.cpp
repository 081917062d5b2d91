// The built-in procedures (see builtin_procedures.h).
//
// Every table and column name that reaches SQL here comes from the full-text catalogue, which
// admits only names that pass the index name rules, and is quoted by fts_search_sql. The
// caller's query is bound as a parameter and never pasted into SQL or into a column filter: a
// column search puts the column left of MATCH, so no text inside the query can reach another
// column. A query holding a NUL is refused before it is bound, as FTS5 would read it only up to
// the NUL.
#include "cypher/builtin_procedures.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "stats.h"
#include "storage/fts.h"
#include "storage/fts_whole_rank.h"
#include "storage/index.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

// Answers three named procedures with rows of named columns, read through the SQLite connection of
// the caller. A name is matched in two places: builtin_signature describes its parameters and
// columns, and execute_builtin runs it, so the two must agree on names, column order and types.
// The two listing procedures turn catalogue entries straight into rows. A full-text search checks
// its arguments, resolves label and property to a table and perhaps a column, collects the hits,
// and only then loads a node for each. Failures travel back as errors in the Result, and the first
// one ends the call without rows.
constexpr std::string_view kDbCounts = "db.counts";
constexpr std::string_view kDbIndexes = "db.indexes";
constexpr std::string_view kFtsSearch = "fts.search";
// Marks a table in which each property has a column of its own to search;
// resolve_fts_search_target returns a column only for tables whose name begins with this.
constexpr std::string_view kMultiTablePrefix = "node_fts_multi_";

// Kind and message vary by caller; code and phase are fixed. Hints are added afterwards by the
// caller through with_hint.
Error runtime_error(QueryErrorKind kind, std::string message) {
  QueryError q;
  q.kind = kind;
  q.code = QueryErrorCode::Other;
  q.phase = ErrorPhase::Runtime;
  q.message = std::move(message);
  return Error(std::move(q));
}

// The query goes into the hint and not the message, which holds only the failed step and SQLite's
// text, as in "fts.search: error iterating fulltext rows: disk I/O error".
Error statement_error(std::string_view what, std::string_view query,
                      std::string_view sqlite_error) {
  return runtime_error(QueryErrorKind::ProcedureError,
                       fmt::format("fts.search: {}: {}", what, sqlite_error))
      .with_hint(fmt::format("query was: {}", query));
}

// SQLite's own text of a failure of the statement layer.
std::string sqlite_text(const Error& e) {
  // Only a storage error carries a source message; any other kind falls back to its full text, so
  // the cause is still reported.
  if (const auto* storage = e.get_if<err::Storage>()) return storage->source.message;
  return e.to_string();
}

// Labels come first, then edge types, each in the order the count listing gives. Both lists are
// read before a row is built.
Result<std::vector<ProcedureRow>> db_counts(sqlite::Connection& conn) {
  auto labels = TRY(list_counts_with_prefix(conn, kLabelCountPrefix));
  auto edge_types = TRY(list_counts_with_prefix(conn, kEdgeTypeCountPrefix));
  std::vector<ProcedureRow> rows;
  rows.reserve(labels.size() + edge_types.size());
  for (auto& [label, count] : labels)
    rows.push_back(make_count_row("label", std::move(label), count));
  for (auto& [edge_type, count] : edge_types)
    rows.push_back(make_count_row("edge_type", std::move(edge_type), count));
  return rows;
}

// Gives one row per covered property, not per index: a property index over two properties yields
// two "btree" rows with the same label. Property indexes precede full-text ones.
Result<std::vector<ProcedureRow>> db_indexes(sqlite::Connection& conn) {
  auto property_indexes = TRY(list_property_indexes(conn));
  auto fts_indexes = TRY(list_fts_indexes(conn));
  std::vector<ProcedureRow> rows;
  // The label is copied because the next property of the same index needs it again, while each
  // property is used once and can be moved.
  for (IndexInfo& index : property_indexes)
    for (std::string& property : index.properties)
      rows.push_back(make_index_row(index.label, std::move(property), "btree"));
  for (FulltextIndexInfo& index : fts_indexes)
    for (std::string& property : index.properties)
      rows.push_back(
          make_index_row(index.label, std::move(property), std::string(fts_kind_text(index.kind))));
  return rows;
}

// The argument at `i` when it is a String.
const std::string* string_arg(std::span<const Value> args, std::size_t i) {
  // A missing argument and one of another type both give nullptr, so the caller reports them with
  // the same message. The pointer refers into args and lives no longer than they do.
  return i < args.size() ? args[i].get_if<std::string>() : nullptr;
}

struct FtsHitRow {
  NodeId node_id;
  double rank;
};

// Appends the matches of the caller's query in one table, best first.
Result<void> search_table(sqlite::Connection& conn, std::string_view table,
                          std::optional<std::string_view> column, const std::string& query,
                          std::vector<FtsHitRow>& hits) {
  // Without a column the search covers the whole table.
  auto stmt = conn.prepare_cached(fts_search_sql(table, column));
  if (!stmt) return tl::unexpected(fts_prepare_error(query, sqlite_text(stmt.error())));
  // Bound parameters count from 1, while the result columns read below count from 0.
  if (auto bound = (*stmt)->bind_text(1, query); !bound)
    return tl::unexpected(fts_query_syntax_error(query, sqlite_text(bound.error())));
  while (true) {
    // A step yields an error, true for a row or false at the end. FTS5 parses the bound query only
    // when the statement runs, so malformed query text fails here and not at prepare.
    auto more = (*stmt)->step();
    if (!more) return tl::unexpected(fts_iterate_error(query, sqlite_text(more.error())));
    if (!*more) break;
    auto id = (*stmt)->column_int64(0);
    if (!id) return tl::unexpected(fts_iterate_error(query, sqlite_text(id.error())));
    auto rank = (*stmt)->column_double(1);
    if (!rank) return tl::unexpected(fts_iterate_error(query, sqlite_text(rank.error())));
    hits.push_back(FtsHitRow{NodeId(static_cast<std::uint64_t>(*id)), *rank});
  }
  return {};
}

// The matches of the caller's query in a table that may hold rows cut at a NUL, best first, as
// the table ranks them with those rows whole (fts_whole_rank.h).
Result<void> search_as_whole(sqlite::Connection& conn, std::string_view table,
                             std::optional<std::string_view> column, const std::string& query,
                             FtsCutRows& cut, std::vector<FtsHitRow>& hits) {
  auto found = fts_search_as_whole(conn, table, column, query, cut);
  // Prepare and step failures give the same errors as search_table, so the message does not depend
  // on which path ran. Only the temporary copy has a failure of its own. Nothing is added to hits
  // on failure.
  if (!found) {
    const std::string text = sqlite_text(found.error().error);
    switch (found.error().stage) {
      case FtsRankFailure::Stage::Prepare:
        return tl::unexpected(fts_prepare_error(query, text));
      case FtsRankFailure::Stage::Step:
        return tl::unexpected(fts_iterate_error(query, text));
      case FtsRankFailure::Stage::Copy:
        return tl::unexpected(
            runtime_error(QueryErrorKind::ProcedureError,
                          fmt::format("fts.search: {} rows of this index were written cut at a "
                                      "NUL by an earlier build and are searched in a temporary "
                                      "copy, which could not be made: {}",
                                      cut.rows.size(), text))
                .with_hint("an open that can write the file indexes these rows again, after "
                           "which no copy is needed; or give temporary files more room "
                           "(SQLITE_TMPDIR)"));
    }
  }
  for (const FtsHit& hit : *found) hits.push_back(FtsHitRow{hit.node_id, hit.rank});
  return {};
}

// The arguments are label, property and query, in that order, and their types are checked before
// the database is touched. With node_keys null whole nodes are loaded; otherwise a reader opened
// for those keys loads them.
Result<std::vector<ProcedureRow>> fts_search(sqlite::Connection& conn, std::span<const Value> args,
                                             const std::vector<std::string>* node_keys) {
  const std::string* label = string_arg(args, 0);
  if (label == nullptr)
    return tl::unexpected(
        runtime_error(QueryErrorKind::TypeError, "fts.search: label must be a string"));
  const std::string* property = string_arg(args, 1);
  if (property == nullptr)
    return tl::unexpected(
        runtime_error(QueryErrorKind::TypeError, "fts.search: property must be a string"));
  const std::string* query = string_arg(args, 2);
  if (query == nullptr)
    return tl::unexpected(
        runtime_error(QueryErrorKind::TypeError, "fts.search: query must be a string"));

  FtsSearchTarget target = TRY(resolve_fts_search_target(conn, *label, *property));
  std::optional<std::string_view> column;
  // This is a view into target, which must therefore stay alive and unchanged until the search is
  // done.
  if (target.column) column = *target.column;

  if (const std::optional<std::size_t> nul = fts_query_nul(*query)) {
    return tl::unexpected(fts_query_syntax_error(
        *query, fmt::format("a NUL character at byte {} would end the query there", *nul)));
  }

  // Every match is fetched before any node is read, so the search statement is back in the
  // cache before node storage uses the connection.
  std::vector<FtsHitRow> hits;
  const std::shared_ptr<FtsCutRows> cut = TRY(fts_cut_rows(conn, target.table));
  // A null pointer and an empty row list both mean there is nothing to restore, so the table is
  // searched directly.
  if (cut && !cut->rows.empty()) {
    TRY(search_as_whole(conn, target.table, column, *query, *cut, hits));
  } else {
    TRY(search_table(conn, target.table, column, *query, hits));
  }

  // Opened once and reused for each hit. An empty key list still opens a reader; only a null
  // pointer selects get_node.
  std::optional<NodeKeysReader> reader;
  if (node_keys != nullptr) reader.emplace(TRY(NodeKeysReader::open(conn, *node_keys)));
  std::vector<ProcedureRow> rows;
  // An upper bound, since hits without a node add no row.
  rows.reserve(hits.size());
  for (const FtsHitRow& hit : hits) {
    auto node = reader ? reader->read(hit.node_id) : get_node(conn, hit.node_id);
    if (!node) {
      // A full-text row whose node is gone is left out.
      if (node.error().is<err::NodeNotFound>()) continue;
      // Any other read failure ends the whole call, and the rows built so far are dropped.
      return tl::unexpected(std::move(node).error());
    }
    ProcedureRow row;
    row.columns.reserve(2);
    row.columns.emplace_back("node", Value(std::move(*node)));
    // FTS5 ranks better matches lower, so the sign is turned to make a higher score better: a rank
    // of -1.5 becomes a score of 1.5. Rows keep the order of the hits.
    row.columns.emplace_back("score", Value(-hit.rank));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// Searches in column order and returns the first match. Null means the row has no such column,
// which differs from a column holding a null value. Adding columns to the row may invalidate the
// pointer.
const Value* ProcedureRow::get(std::string_view column) const {
  for (const auto& [name, value] : columns)
    if (name == column) return &value;
  return nullptr;
}

Value* ProcedureRow::get(std::string_view column) {
  for (auto& [name, value] : columns)
    if (name == column) return &value;
  return nullptr;
}

// Names match exactly, including case. The columns listed here must stay in step with those that
// make_count_row, make_index_row and fts_search put into their rows.
std::optional<ProcedureSignature> builtin_signature(std::string_view name) {
  if (name == kDbCounts)
    return ProcedureSignature{{},
                              {{"kind", "STRING?"}, {"name", "STRING?"}, {"count", "INTEGER?"}}};
  if (name == kDbIndexes)
    return ProcedureSignature{{},
                              {{"label", "STRING?"}, {"property", "STRING?"}, {"kind", "STRING?"}}};
  if (name == kFtsSearch)
    return ProcedureSignature{{{"label", "STRING?"}, {"property", "STRING?"}, {"query", "STRING?"}},
                              {{"node", "NODE?"}, {"score", "FLOAT?"}}};
  return std::nullopt;
}

// Only fts.search uses args and node_keys; the other two ignore them.
Result<std::vector<ProcedureRow>> execute_builtin(sqlite::Connection& conn, std::string_view name,
                                                  std::span<const Value> args,
                                                  const std::vector<std::string>* node_keys) {
  if (name == kDbCounts) return db_counts(conn);
  if (name == kDbIndexes) return db_indexes(conn);
  if (name == kFtsSearch) return fts_search(conn, args, node_keys);
  // An unknown name is an error of the calling code, not of the query, so it does not come back as
  // a Result. Checking builtin_signature first avoids it.
  throw_internal_error(fmt::format("execute_builtin called with unknown name `{}`", name));
}

ProcedureRow make_count_row(std::string kind, std::string name, std::uint64_t count) {
  ProcedureRow row;
  row.columns.reserve(3);
  row.columns.emplace_back("kind", Value(std::move(kind)));
  row.columns.emplace_back("name", Value(std::move(name)));
  // The count is unsigned but is stored as a signed 64-bit integer.
  row.columns.emplace_back("count", Value(static_cast<std::int64_t>(count)));
  return row;
}

ProcedureRow make_index_row(std::string label, std::string property, std::string kind) {
  ProcedureRow row;
  row.columns.reserve(3);
  row.columns.emplace_back("label", Value(std::move(label)));
  row.columns.emplace_back("property", Value(std::move(property)));
  row.columns.emplace_back("kind", Value(std::move(kind)));
  return row;
}

Result<FtsSearchTarget> resolve_fts_search_target(sqlite::Connection& conn, std::string_view label,
                                                  std::string_view property) {
  std::vector<FulltextIndexInfo> indexes = TRY(list_fts_indexes(conn));
  // Filtering by label first lets the size checks below speak of this label alone.
  std::erase_if(indexes, [&](const FulltextIndexInfo& index) { return index.label != label; });

  // "*" names an index without naming a property, so it works only when the label has exactly one.
  // No column is returned, and the search then spans all that the table covers.
  if (property == "*") {
    if (indexes.empty())
      return tl::unexpected(Error::index_not_found(std::string(label), {"*"})
                                .with_hint(fmt::format("no fulltext index on label `{}`", label)));
    if (indexes.size() > 1)
      return tl::unexpected(runtime_error(
          QueryErrorKind::ProcedureError,
          fmt::format("fts.search('*'): label `{}` has multiple FTS indexes; specify a property "
                      "to disambiguate",
                      label)));
    return FtsSearchTarget{std::move(indexes.front().table), std::nullopt};
  }

  // The first index that covers the property wins, in catalogue order.
  for (FulltextIndexInfo& index : indexes) {
    for (const std::string& covered : index.properties) {
      if (covered != property) continue;
      std::optional<std::string> column;
      // For a table named with the prefix that covers title and body, asking for "body" returns
      // that column. For any other table the column stays empty and the whole table is searched.
      if (index.table.starts_with(kMultiTablePrefix)) column = covered;
      // Moving the table name out of the list is fine because the function returns at once; the
      // column is already a copy.
      return FtsSearchTarget{std::move(index.table), std::move(column)};
    }
  }
  // Reached both when the label has no full-text index and when none of its indexes covers the
  // property.
  return tl::unexpected(Error::index_not_found(std::string(label), {std::string(property)})
                            .with_hint("no fulltext index covers this (label, property)"));
}

// Also used for a query refused because of a NUL, where the text passed as sqlite_error is written
// by fts_search.
Error fts_query_syntax_error(std::string_view query, std::string_view sqlite_error) {
  return statement_error("invalid fulltext query syntax (fts5)", query, sqlite_error);
}

Error fts_prepare_error(std::string_view query, std::string_view sqlite_error) {
  return statement_error("failed to prepare fulltext query", query, sqlite_error);
}

Error fts_iterate_error(std::string_view query, std::string_view sqlite_error) {
  return statement_error("error iterating fulltext rows", query, sqlite_error);
}

}  // namespace tessaryn::cypher
