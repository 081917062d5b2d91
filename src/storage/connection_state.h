// What the storage layer keeps per connection between calls: the index catalogues read from the
// schema, the adjacency and counter changes of the running statement when one gathers them, and
// the stamps of the labels it wrote.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/fts.h"
#include "storage/index.h"
#include "storage/written_labels.h"

namespace tessaryn {

class AdjacencyChanges;
class CounterChanges;
class NodeMemo;
class AbsentProperties;

// The property-index tables of each label met and the full-text catalogue, as read under the
// schema cookie `cookie`. SQLite changes the cookie with every schema change of any connection,
// so a catalogue read under the current cookie is current. A rollback can bring an earlier
// cookie back, after which another connection's change could reach the cached value with other
// tables: every rollback (and a rollback to a statement's savepoint) empties the cache.
//
// Inside a transaction only this connection can change the schema (a read transaction's snapshot
// holds it still), and each change it makes empties the cache. So a statement that read the
// cookie at its start, inside its transaction, vouches for the cache until it ends or the cache
// is emptied: its catalogue reads then read no cookie of their own.
struct CatalogueCache {
  static constexpr std::int64_t kNone = -1;
  std::int64_t cookie = kNone;
  bool vouched = false;
  std::vector<std::pair<std::string, std::vector<IndexTable>>> index_tables;
  std::optional<std::vector<FulltextIndexInfo>> fulltext;
  // The index tables found to hold an entry for every node of their label
  // (`index_holds_label`), each with the PRAGMA data_version read then, which another
  // connection's commit changes. A write of this connection that leaves a node of the label
  // without an entry takes the table out; a rollback empties the cache.
  std::vector<std::pair<std::string, std::int64_t>> whole_indexes;
  // The rows of each trigram table that may have been cut, with the PRAGMA data_version read
  // then (see `fts_cut_rows` for when they stay true).
  std::vector<std::shared_ptr<FtsCutRows>> cut_rows;
  // Each index's spread by a prefix (`index_prefix_spread`) as last read, with this connection's
  // count of changed rows and the file's data version then: while neither moves, no row of the
  // index has changed, and the sample would read the same entries again.
  struct KnownSpread {
    std::string table;
    std::size_t prefix = 0;
    std::int64_t changes = 0;
    std::uint32_t version = 0;
    double spread = 0;
  };
  std::vector<KnownSpread> spreads;

  void clear() {
    cookie = kNone;
    vouched = false;
    index_tables.clear();
    fulltext.reset();
    whole_indexes.clear();
    cut_rows.clear();
    spreads.clear();
  }
};

struct ConnectionState {
  CatalogueCache catalogue;
  // The schema cookie this connection read last, or kNone: a guess of the current one, which a
  // statement checks inside its transaction before it runs a plan chosen under it. Emptied with
  // the catalogue cache, so that a schema change of this connection forgets it.
  std::int64_t last_cookie = CatalogueCache::kNone;
  // The file's data version under which `last_cookie` was read.
  std::optional<std::uint32_t> last_cookie_version;
  // Set by a `GatheredAdjacency` for the length of a statement; null otherwise, when every
  // adjacency change is written at once.
  AdjacencyChanges* adjacency = nullptr;
  // Set by a `GatheredCounters` likewise; null when every counter change is written at once.
  CounterChanges* counters = nullptr;
  // Set by a `KeptNodeReads` while a write operator runs; null otherwise.
  NodeMemo* node_memo = nullptr;
  // Set by a `KnownAbsentProperties` while a statement runs; null otherwise.
  AbsentProperties* absent_properties = nullptr;
  // The stamps of the labels whose nodes the connection wrote.
  WrittenLabels written_labels;
  // Set when a failed statement's savepoint could not be rolled back to: what the statement
  // wrote may still be in the transaction, which cannot go on then. Whoever runs statements
  // inside an explicit transaction reads and clears it after a failure.
  bool statement_left_behind = false;
  // Raised by every rollback when set: the owner's plan generation. Plans are cached under the
  // schema cookie, and a rollback can bring back a cookie that another connection's change then
  // reaches with other tables, so no plan made before a rollback may be taken after it.
  std::atomic<std::uint64_t>* generation = nullptr;
  // Whether the file was found to hold every trigram row whole (`fts_texts_whole`). Only this
  // connection's own write of the key can be taken back: every rollback forgets it.
  bool fts_texts_whole = false;
  // Whether the SQL functions of edge_key_sql.h are made known to the connection.
  bool edge_key_functions = false;
  // Whether the full-text function of fts_whole_rank.h is made known to the connection.
  bool fts_rank_function = false;
  // A private temporary database of its own for the whole copies of cut full-text rows
  // (`copy_cut_rows_whole`), opened on first need: what it cannot store fails there alone, never
  // this connection's transaction.
  std::unique_ptr<sqlite::Connection> whole_copies;
};

// Puts `changes_` in the connection state's slot `Slot` while it lives, so that the storage
// layer gathers the statement's changes there instead of writing each at once; `finish` writes
// them. Opened while another is active, it leaves that one in charge.
template <class Changes, Changes* ConnectionState::* Slot>
class GatheredChanges {
 public:
  explicit GatheredChanges(sqlite::Connection& conn) : conn_(conn) {
    Changes*& active = conn_.state().*Slot;
    if (active == nullptr) {
      active = &changes_;
      owner_ = true;
    }
  }
  GatheredChanges(const GatheredChanges&) = delete;
  GatheredChanges& operator=(const GatheredChanges&) = delete;
  // Unfinished (the statement failed), the changes are still written while the transaction is
  // open, so that the tables hold what the statement wrote as they would written at once;
  // whoever ends the failure rolls them back with the rest.
  ~GatheredChanges() {
    if (!owner_) return;
    conn_.state().*Slot = nullptr;
    // With the transaction gone (SQLite may end it on a failure), nothing may be written.
    if (!conn_.is_autocommit()) (void)changes_.flush(conn_);
  }

  Result<void> finish() {
    if (!owner_) return {};
    owner_ = false;
    conn_.state().*Slot = nullptr;
    return changes_.flush(conn_);
  }

 private:
  sqlite::Connection& conn_;
  Changes changes_;
  bool owner_ = false;
};

// Reads SQLite's schema cookie (PRAGMA schema_version), which changes whenever any connection
// changes the schema.
Result<std::int64_t> read_schema_cookie(sqlite::Connection& conn);
// The schema cookie: inside a transaction, the one read last when the file's data version is
// still the one it was read under (no connection committed since, and this connection's own
// schema changes forget it); else read now.
Result<std::int64_t> transaction_schema_cookie(sqlite::Connection& conn);
// The schema cookie this connection read last, when its transaction has no snapshot open yet to
// read the current one from (begun deferred, nothing read): a guess, which `schema_still_at`
// checks once a snapshot is open. None when there is a snapshot or no cookie to guess.
std::optional<std::int64_t> unopened_snapshot_cookie(sqlite::Connection& conn);
// Whether the snapshot now open has the schema at `cookie`: no connection committed since the
// last cookie read (which was `cookie`), else the cookie read now is `cookie`. True with no
// snapshot open yet, where nothing was read.
Result<bool> schema_still_at(sqlite::Connection& conn, std::int64_t cookie);
// The connection's catalogue cache, emptied first when the schema cookie moved since it was
// filled.
Result<CatalogueCache*> current_catalogue(sqlite::Connection& conn);
// Empties the catalogue cache: after a schema change of this connection, which may also be taken
// back.
void forget_catalogue(sqlite::Connection& conn);

// Vouches for the catalogue cache under `cookie`, which the running statement read inside its
// transaction, for as long as the guard lives (or until the cache is emptied).
class CatalogueVouch {
 public:
  CatalogueVouch(sqlite::Connection& conn, std::int64_t cookie);
  CatalogueVouch(const CatalogueVouch&) = delete;
  CatalogueVouch& operator=(const CatalogueVouch&) = delete;
  ~CatalogueVouch();

 private:
  CatalogueCache& cache_;
  bool previous_;
};

}  // namespace tessaryn
