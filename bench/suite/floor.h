// The suite's floors: hand-written SQL over the graph's own tables, the fewest statements that
// fetch (or write) the stored rows an answer comes from, keys built and values decoded with the
// project's own encoders. Each call runs inside a transaction the caller opens with `begin_read`
// or `begin_write` and ends with `commit`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoding/value_codec.h"
#include "storage/kv.h"
#include "storage/sqlite.h"
#include "suite/generator.h"
#include "types.h"

namespace tessaryn::bench::suite {

class Floor {
 public:
  // `conn` holds the graph's tables with the suite's indexes: Person(name) and the word
  // full-text index of Person(bio).
  explicit Floor(sqlite::Connection& conn);

  void begin_read();
  void begin_write();
  void commit();

  // ---- reads ----
  // The node of the person named `name`: one index seek; none when there is no such person.
  std::optional<NodeId> person(std::string_view name);
  NodeRecord record(NodeId id);
  std::vector<NodeId> out(NodeId id);
  // The nodes `id` has a relationship of `type` to, ascending.
  std::vector<NodeId> out(NodeId id, std::string_view type);
  std::vector<NodeId> in(NodeId id);
  // The label's rows in key order, each decoded.
  template <class F>
  void each_person(F&& f);
  // The same with only the properties of `keys` (ascending) decoded.
  template <class F>
  void each_person_keys(std::span<const std::string> keys, F&& f);
  // The same, each row's node id beside its record.
  template <class F>
  void each_person_node_keys(std::span<const std::string> keys, F&& f);
  // The full-text search of fts.search: (node, rank) best first.
  std::vector<std::pair<NodeId, double>> search(std::string_view query);
  // The `k` nodes with the most incoming FOLLOWS, most first (ties in no set order), with
  // their counts: one pass over the in-adjacency rows.
  std::vector<std::pair<NodeId, std::int64_t>> top_in_degree(std::size_t k);
  // The number of FOLLOWS paths a -> b -> c: for each b, its incoming times its outgoing
  // FOLLOWS, from one merged pass over both adjacency tables in key order. No path uses a
  // relationship twice, as the graph has no self-loops.
  std::int64_t two_step_paths();

  // ---- reads that count relationships, for a graph with parallel ones ----
  // A pair of nodes in an adjacency set holds as many relationships as edge_props has records
  // of the pair, or one when it has none (the form older files hold).
  // The nodes `id` follows, ascending, each with the number of its FOLLOWS from `id`: the
  // adjacency set and one range scan of the records of relationships from `id`.
  std::vector<std::pair<NodeId, std::int64_t>> out_counted(NodeId id);
  // The number of FOLLOWS from `id` to itself, for a node in its own adjacency set: one prefix
  // scan of the pair's records.
  std::int64_t self_follows(NodeId id);
  // top_in_degree with each node's incoming relationships counted: one pass over edge_props
  // for the pairs of more than one, then one over the in-adjacency rows.
  std::vector<std::pair<NodeId, std::int64_t>> top_in_degree_counted(std::size_t k);
  // The number of FOLLOWS paths a -[r]-> b -[s]-> c with r and s distinct: for each b, its
  // incoming times its outgoing relationships less its self-loops (the paths that take one
  // self-loop twice). One pass over edge_props for the pairs of more than one, then the merged
  // pass of two_step_paths.
  std::int64_t two_step_paths_counted();

  // ---- writes ----
  // A node of label Person; its id.
  NodeId create_person(const PropertyMap& properties);
  // The properties of the node replaced.
  void put_properties(NodeId id, const NodeRecord& record);
  // A FOLLOWS from `a` to `b` unless one is there already; true when it was made.
  bool merge_follows(NodeId a, NodeId b);
  // A relationship of `type` without properties from `a` to `b`, beside any there already.
  void create_edge(NodeId a, NodeId b, std::string_view type);
  // The node, its relationships both ways, its index and full-text rows, and the counters.
  void detach_delete(NodeId id);

  // ---- bulk load: rows of one batch, as one transaction writes them ----
  std::vector<NodeId> load_persons(const std::vector<PersonRow>& rows);
  void load_follows(const std::vector<std::pair<NodeId, NodeId>>& edges);

  std::uint64_t counter(std::string_view key);
  void set_counter(std::string_view key, std::uint64_t value);

 private:
  std::vector<NodeId> id_set(std::string_view table, ByteView key);
  void put_id_set(std::string_view table, ByteView key, const std::vector<NodeId>& ids);
  void insert_person(NodeId id, const PropertyMap& properties);
  // The relationship written, `outs` being the stored set of the nodes `a` has one of `type` to.
  void add_edge(NodeId a, NodeId b, std::string_view type, std::vector<NodeId> outs);
  // Removes `id` from the set of (node, FOLLOWS) in `table` and the relationship records of
  // (src, dst); the number of records removed.
  std::uint64_t unlink(std::string_view table, NodeId node, NodeId id, NodeId src, NodeId dst);
  void run(std::string_view sql);

  sqlite::Connection& conn_;
  std::string index_table_;
  std::string fts_table_;
  std::string seek_sql_;
  std::string index_insert_sql_;
  std::string index_delete_sql_;
  std::string fts_insert_sql_;
  std::string fts_delete_sql_;
  std::string search_sql_;
};

// ---- templates ----

template <class F>
void Floor::each_person(F&& f) {
  auto stmt = check(conn_.prepare_cached("SELECT value FROM nodes WHERE label = ?1"), "scan");
  check(stmt->bind_text(1, "Person"), "bind");
  while (check(stmt->step(), "step")) {
    f(check(decode_node_record(check(stmt->column_blob(0), "value")), "decode"));
  }
}

template <class F>
void Floor::each_person_keys(std::span<const std::string> keys, F&& f) {
  each_person_node_keys(keys, [&f](NodeId, const NodeRecord& record) { f(record); });
}

template <class F>
void Floor::each_person_node_keys(std::span<const std::string> keys, F&& f) {
  auto stmt = check(conn_.prepare_cached("SELECT key, value FROM nodes WHERE label = ?1"), "scan");
  check(stmt->bind_text(1, "Person"), "bind");
  while (check(stmt->step(), "step")) {
    const NodeId id(be_to_u64(check(stmt->column_blob(0), "key")));
    f(id, check(decode_node_record_keys(check(stmt->column_blob(1), "value"), keys), "decode"));
  }
}

}  // namespace tessaryn::bench::suite
