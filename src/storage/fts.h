// Full-text indexes: FTS5 tables over the text properties of a label's nodes (row id = node
// id); naming, creation, catalogue, upkeep on node writes, and the ranked lookup.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "node_id.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn {

enum class FulltextKind : std::uint8_t { Trigram = 0, TrigramCi = 1, Word = 2 };

// The FTS5 tokenizer of a kind: "trigram case_sensitive 1", "trigram case_sensitive 0",
// "unicode61".
std::string_view fts_tokenizer(FulltextKind kind);
// The kind as index listings report it: "fulltext", "fulltext_ci", "fulltext_word".
std::string_view fts_kind_text(FulltextKind kind);

// One full-text index as the catalogue reports it.
struct FulltextIndexInfo {
  std::string label;
  std::vector<std::string> properties;  // table column order for a multi-property index
  std::string table;
  FulltextKind kind = FulltextKind::Trigram;

  bool operator==(const FulltextIndexInfo&) const = default;
};

// One match of a lookup: the node and FTS5's bm25 rank (smaller is better, negative).
struct FtsHit {
  NodeId node_id;
  double rank = 0;

  bool operator==(const FtsHit&) const = default;
};

Result<bool> fts_table_exists(sqlite::Connection& conn, std::string_view name);
// The single-property table that serves (label, property): "node_fts${label}${property}", or an
// older "node_fts_{label}_{property}" table that this label owns; else the current-form name.
Result<std::string> resolve_fts_table_name(sqlite::Connection& conn, std::string_view label,
                                           std::string_view property);

Result<void> create_fts_index(sqlite::Connection& conn, std::string_view label,
                              std::string_view property, FulltextKind kind);
// One word-token index over several properties, numbered per label ("node_fts_multi_{label}_N").
Result<void> create_fts_multi_index(sqlite::Connection& conn, std::string_view label,
                                    std::span<const std::string> properties);
Result<void> drop_fts_index(sqlite::Connection& conn, std::string_view label,
                            std::string_view property);

// Every full-text index of the file, in schema order, read from the stored CREATE statements.
Result<std::vector<FulltextIndexInfo>> list_fts_indexes(sqlite::Connection& conn);
// The kind of the first index, single or multi-property, of the label that covers the property.
Result<FulltextKind> fts_kind_for(sqlite::Connection& conn, std::string_view label,
                                  std::string_view property);

// Brings the node's rows in the full-text tables of each label from `old_properties` (none: the
// node has no rows there yet) to `new_properties`; tables whose covered values did not change
// are not touched.
Result<void> sync_fts_rows(sqlite::Connection& conn, NodeId node_id,
                           std::span<const std::string> labels, const PropertyMap* old_properties,
                           const PropertyMap& new_properties);
// Deletes the node's row from every full-text table of one label.
Result<void> remove_fts_rows(sqlite::Connection& conn, NodeId node_id, std::string_view label,
                             const PropertyMap& properties);
// The same two over a catalogue already read with `list_fts_indexes`, for a writer that reads it
// once for many nodes.
Result<void> sync_fts_rows_in(sqlite::Connection& conn,
                              std::span<const FulltextIndexInfo> catalogue, NodeId node_id,
                              std::span<const std::string> labels,
                              const PropertyMap* old_properties, const PropertyMap& new_properties);
Result<void> remove_fts_rows_in(sqlite::Connection& conn,
                                std::span<const FulltextIndexInfo> catalogue, NodeId node_id,
                                std::string_view label, const PropertyMap& properties);

// The full-text rows of new nodes of one label, as sync_fts_rows_in writes them for a node that
// had none, for a writer of many such nodes: each index's insert is prepared on first use and
// held until the writer ends.
class FtsRowWriter {
 public:
  FtsRowWriter(sqlite::Connection& conn, std::span<const FulltextIndexInfo> catalogue,
               std::string_view label);
  Result<void> add(NodeId node_id, const PropertyMap& properties);

 private:
  struct Target {
    FulltextIndexInfo index;
    std::optional<sqlite::CachedStatement> insert;
  };
  sqlite::Connection* conn_;
  std::vector<Target> targets_;
  std::vector<const std::string*> texts_;
};

// The nodes whose indexed text contains `term` as one phrase, with their ranks, in the order
// FTS5 yields them; none when the term is shorter than three characters or holds a NUL (see
// `fts_query_nul`). A case-insensitive index finds every node whose text contains the term, or
// lower-cased contains the term lower-cased (`case_insensitive_phrases`); none where that takes
// too many phrases. The rows the table may hold cut (`fts_cut_rows`) are found in their whole
// copy instead, in id order among the others; where that copy cannot be made, each
// of them stands beside the matches, in id order, with rank 0: a candidate that the caller's test
// of the stored text decides on, as it decides on every match.
Result<std::optional<std::vector<FtsHit>>> fts_lookup(sqlite::Connection& conn,
                                                      std::string_view label,
                                                      std::string_view property,
                                                      std::string_view term);

// Indexes again, once per file, the trigram rows that an earlier build handed FTS5 as stored,
// and so indexed only up to the text's first NUL: each is written as a row written now is, a
// bounded piece of rows to a transaction, after which a metadata key says so and later calls
// only read it (`fts_texts_whole`). The key is written too with a file's first trigram table, so
// a file without trigram tables, or whose trigram tables were all made since, is not written.
// This is housekeeping that may be put off: the write lock is not waited for, nothing that stops
// it (the write refused, the disk full, a damaged table) is a failure, only the piece under way
// is taken back, and after a bounded time it leaves the rows not yet done to a later call. Rows
// that an earlier build writes after the key are not looked at again.
Result<void> index_cut_texts_whole(sqlite::Connection& conn);

// Whether the file is known to hold every trigram row whole (the key above is written): until
// it is, a trigram table is not trusted for the rows it may have cut (`fts_cut_rows`).
// Remembered by the connection once read true; a rollback forgets it.
Result<bool> fts_texts_whole(sqlite::Connection& conn);

// The rows of one trigram table that may have been cut at a NUL, as a connection knows them: while
// the file is not known whole, the rows whose indexed text holds a NUL, which only an earlier
// build wrote (a row written now holds the stand-in).
struct FtsCutRows {
  std::string table;
  // PRAGMA data_version when the rows were read.
  std::int64_t data_version = 0;
  std::vector<NodeId> rows;  // in id order
  // The connection whose table `whole_table` holds these rows whole, as a table of this kind is
  // written now, once copied.
  sqlite::Connection* copy = nullptr;
  // Their token counts in `table`, summed (what the cut texts count there), read with the copy.
  std::int64_t cut_tokens = 0;
  std::string whole_table;
  // Why the copy could not be made, when it could not: it is not tried again for these rows.
  std::optional<Error> copy_refused;
};

// The cut rows of `table`, read once and then kept by the connection (in its catalogue cache);
// none for a word table (its tokenizer reads past a NUL) or a file known whole.
//
// What is kept stays true while PRAGMA data_version is the one read with it, that is while no
// other connection committed: only an earlier build writes a cut row, and this connection's own
// writes make rows whole, never cut. Each of its own deletes of a row kept here (a node's text
// written again or removed, a re-index piece) forgets the table's rows, so that neither the rows
// nor their whole copy hold a text that is gone; a rollback, which can bring such a row back,
// and a schema change forget every table's.
Result<std::shared_ptr<FtsCutRows>> fts_cut_rows(sqlite::Connection& conn, std::string_view table);

// Makes, on first call for `cut`, the full-text table `cut.whole_table` holding whole each of the
// cut rows, of the same kind as the table they came from, in a private temporary database of the
// connection (`cut.copy`): a search reads it beside that table for those rows. Fails where
// temporary storage cannot take it, and then again at each call for the same rows, without trying.
Result<void> copy_cut_rows_whole(sqlite::Connection& conn, FtsCutRows& cut);

// Where the first NUL of an FTS5 query stands, if it holds one. FTS5 reads a query only up to
// its first NUL, so such a query must not reach it: what follows would go unread, or leave a
// phrase unterminated.
std::optional<std::size_t> fts_query_nul(std::string_view query);

// The ranked search of a whole table, best match first, for a caller's FTS5 query bound to ?1:
// "SELECT rowid, bm25(t) AS rank FROM t WHERE t MATCH ?1 ORDER BY rank ASC". With a column, the
// column stands left of MATCH instead, so that no text inside the query can reach another column.
std::string fts_search_sql(std::string_view table, std::optional<std::string_view> column);

}  // namespace tessaryn
