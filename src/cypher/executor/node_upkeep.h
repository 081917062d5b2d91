// Node writes with their secondary structures kept in step: every writer of nodes (CREATE,
// DELETE, SET, REMOVE, MERGE) goes through one `NodeUpkeep`, batch creation through one
// `LabelBlockUpkeep`, and both keep the one order of upkeep: after a node is created or written,
// storage first, then its property-index entries, then its full-text rows; before a node loses a
// label or is deleted, its index entries and full-text rows under that label (or each label) first,
// then storage. Storage stamps each write itself (storage/node.h).
//
// No index can be created or dropped inside a write statement, so the catalogues of property
// and full-text indexes are read once per `NodeUpkeep`, on first need, and not again: make one
// per operator run, never keep one across statements.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "node_id.h"
#include "storage/fts.h"
#include "storage/index.h"
#include "storage/kv.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

class NodeUpkeep {
 public:
  explicit NodeUpkeep(sqlite::Connection& conn) : conn_(conn) {}
  NodeUpkeep(const NodeUpkeep&) = delete;
  NodeUpkeep& operator=(const NodeUpkeep&) = delete;

  // Creates a node: a label given more than once is kept once (each count goes up by one), the
  // node is stored, then its index entries and full-text rows are written under its labels.
  // Returns the node as stored: labels sorted by bytes, each once.
  Result<Node> create_node(std::vector<std::string> labels, PropertyMap properties);
  // The labels `create_node` checks: a label given more than once kept once, in written order.
  static std::vector<std::string> distinct_labels(std::vector<std::string> labels);
  // Creates a node whose record is encoded already, as `create_node` does otherwise: `labels`
  // distinct (see `distinct_labels`), `sorted` the same sorted by bytes, and `record` encoded
  // from `sorted` and `properties`, whose keys are stored as given (a map written by SET).
  Result<Node> create_encoded_node(const std::vector<std::string>& labels,
                                   std::vector<std::string> sorted, PropertyMap properties,
                                   ByteView record);

  // Deletes a node with its relationships: its index entries under each label, then its
  // full-text rows under each label, then storage. NodeNotFound when the node is gone.
  Result<void> delete_node(NodeId id);

  // Rewrites the node's row once with `after` as its properties (labels and counts stay, keys
  // are stored as given), then brings its index entries and full-text rows from `before` to
  // `after`. For a writer that changes several keys at once.
  Result<void> store_properties(NodeId id, const std::vector<std::string>& labels,
                                const PropertyMap& before, const PropertyMap& after);
  // Gives `node`, as stored, each of `labels` it lacks: storage, then index entries under all its
  // labels, then full-text rows under the gained ones, which go into `gained`; `node.labels`
  // follows.
  Result<void> add_labels(Node& node, std::span<const std::string> labels,
                          std::vector<std::string>& gained);
  // Takes `label` from `node`, as stored: its index entries, then its full-text rows under the
  // label, then storage (every occurrence, each with its count); `node.labels` follows. A label
  // the node lacks still has its index and full-text removals run.
  Result<void> remove_label(Node& node, std::string_view label);

 private:
  // After storage changed the properties of a node carrying `labels`: index entries, then
  // full-text rows, from `before` to `after`.
  Result<void> properties_written(NodeId id, std::span<const std::string> labels,
                                  const PropertyMap& before, const PropertyMap& after);
  // After storage gave the node the labels `gained`: index entries under all its `labels`, then
  // full-text rows under the gained ones.
  Result<void> labels_added(NodeId id, std::span<const std::string> labels,
                            std::span<const std::string> gained, const PropertyMap& properties);
  // Before storage takes `label` from the node: its index entries, then its full-text rows,
  // under that label.
  Result<void> removing_label(NodeId id, std::string_view label, const PropertyMap& properties);
  // The index entries and full-text rows of a node just stored; returns it.
  Result<Node> created(Node node);
  Result<std::span<const IndexTable>> index_tables(std::string_view label);
  Result<std::span<const FulltextIndexInfo>> fulltext_indexes();
  Result<void> index_upkeep(NodeId id, std::span<const std::string> labels,
                            const PropertyMap* before, const PropertyMap& after);

  sqlite::Connection& conn_;
  // The index tables of each label met so far (a node has few labels; a statement meets few).
  std::vector<std::pair<std::string, std::vector<IndexTable>>> index_tables_;
  std::vector<FulltextIndexInfo> fulltext_;
  bool fulltext_read_ = false;
};

// The upkeep of many new nodes of one label (batch creation): after each node is stored, its
// index entries, then its full-text rows, as `NodeUpkeep::create_node` writes them, with both
// catalogues read once and each insert prepared once and held for the run.
class LabelBlockUpkeep {
 public:
  static Result<LabelBlockUpkeep> make(sqlite::Connection& conn, std::string_view label);
  Result<void> created(NodeId id, const PropertyMap& properties);

 private:
  LabelBlockUpkeep(IndexEntryWriter entries, FtsRowWriter rows)
      : entries_(std::move(entries)), rows_(std::move(rows)) {}

  IndexEntryWriter entries_;
  FtsRowWriter rows_;
};

}  // namespace tessaryn::cypher
