// Node writes with their index entries and full-text rows kept in step (see node_upkeep.h).
#include "cypher/executor/node_upkeep.h"

#include <algorithm>

#include "encoding/value_codec.h"
#include "storage/connection_state.h"
#include "storage/kv.h"
#include "storage/node.h"

namespace tessaryn::cypher {

// Writes nodes and keeps the property index entries and full-text rows that depend on their labels
// in step with them. The index tables of a label and the list of full-text indexes are read on
// first use and then kept in the object, so a run over many nodes looks them up once. A new node
// is stored first, because its entries need its id; a node being deleted loses its entries and
// rows first, while its stored properties can still be read. Passing null as the earlier
// properties means that nothing was held before under the labels given.
Result<std::span<const IndexTable>> NodeUpkeep::index_tables(std::string_view label) {
  for (const auto& [name, tables] : index_tables_) {
    if (name == label) return std::span<const IndexTable>(tables);
  }
  TRY_ASSIGN(std::vector<IndexTable> tables, label_index_tables(conn_, label));
  index_tables_.emplace_back(std::string(label), std::move(tables));
  return std::span<const IndexTable>(index_tables_.back().second);
}

// A separate flag marks the list as read, since a database without full-text indexes gives an
// empty list that is just as valid. It is set after the read succeeds, so a failed read is tried
// again on the next call.
Result<std::span<const FulltextIndexInfo>> NodeUpkeep::fulltext_indexes() {
  if (!fulltext_read_) {
    TRY_ASSIGN(fulltext_, list_fts_indexes(conn_));
    fulltext_read_ = true;
  }
  return std::span<const FulltextIndexInfo>(fulltext_);
}

Result<void> NodeUpkeep::index_upkeep(NodeId id, std::span<const std::string> labels,
                                      const PropertyMap* before, const PropertyMap& after) {
  for (const std::string& label : labels) {
    TRY_ASSIGN(auto tables, index_tables(label));
    TRY(update_table_entries(conn_, tables, id, before, after));
  }
  return {};
}

// For B, A, B the result is B, A. Lists of zero or one label skip the loop.
std::vector<std::string> NodeUpkeep::distinct_labels(std::vector<std::string> labels) {
  // Later repeats go, the written order stays: storage names the first bad label as written.
  for (std::size_t i = 1; i < labels.size();) {
    if (std::find(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(i), labels[i]) !=
        labels.begin() + static_cast<std::ptrdiff_t>(i)) {
      // `i` stays put here: the erase moves the next label into this position, and it has yet to
      // be checked.
      labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return labels;
}

// Storage gets the labels in written order, while the returned node carries them sorted.
Result<Node> NodeUpkeep::create_node(std::vector<std::string> labels, PropertyMap properties) {
  labels = distinct_labels(std::move(labels));
  TRY_ASSIGN(const NodeId id, tessaryn::create_node(conn_, labels, properties));
  std::sort(labels.begin(), labels.end());  // as stored
  return created(Node{id, std::move(labels), std::move(properties)});
}

// Unlike `create_node`, this neither drops repeats nor sorts: `labels`, `sorted`, `properties` and
// `record` must already describe the same node, as the entries are built from `sorted` and
// `properties`.
Result<Node> NodeUpkeep::create_encoded_node(const std::vector<std::string>& labels,
                                             std::vector<std::string> sorted,
                                             PropertyMap properties, ByteView record) {
  TRY_ASSIGN(const NodeId id, tessaryn::create_encoded_node(conn_, labels, sorted, record));
  return created(Node{id, std::move(sorted), std::move(properties)});
}

Result<Node> NodeUpkeep::created(Node node) {
  // Entries and rows are both kept per label, so a node without labels has none to write.
  if (!node.labels.empty()) {
    TRY(index_upkeep(node.id, node.labels, nullptr, node.properties));
    TRY_ASSIGN(auto fulltext, fulltext_indexes());
    TRY(sync_fts_rows_in(conn_, fulltext, node.id, node.labels, nullptr, node.properties));
  }
  return node;
}

Result<void> NodeUpkeep::delete_node(NodeId id) {
  TRY_ASSIGN(const Node node, get_node(conn_, id));
  if (node.labels.empty()) return tessaryn::delete_node(conn_, id);
  for (const std::string& label : node.labels) {
    TRY_ASSIGN(auto tables, index_tables(label));
    TRY(remove_table_entries(conn_, tables, id, node.properties));
  }
  TRY_ASSIGN(auto fulltext, fulltext_indexes());
  for (const std::string& label : node.labels) {
    TRY(remove_fts_rows_in(conn_, fulltext, id, label, node.properties));
  }
  return tessaryn::delete_node(conn_, id);
}

// `before` has to be what the node held until now, since the entries are updated from the
// difference between the two maps.
Result<void> NodeUpkeep::store_properties(NodeId id, const std::vector<std::string>& labels,
                                          const PropertyMap& before, const PropertyMap& after) {
  TRY(store_node_properties(conn_, id, labels, before, after));
  return properties_written(id, labels, before, after);
}

// Leaves the node record alone, for use once the new properties are stored.
Result<void> NodeUpkeep::properties_written(NodeId id, std::span<const std::string> labels,
                                            const PropertyMap& before, const PropertyMap& after) {
  TRY(index_upkeep(id, labels, &before, after));
  TRY_ASSIGN(auto fulltext, fulltext_indexes());
  return sync_fts_rows_in(conn_, fulltext, id, labels, &before, after);
}

Result<void> NodeUpkeep::add_labels(Node& node, std::span<const std::string> labels,
                                    std::vector<std::string>& gained) {
  // Storage keeps labels sorted by bytes, each once; the copy here follows it, so the node is
  // read once however many labels it gains.
  gained.clear();
  for (const std::string& label : labels) {
    // Also catches a label repeated in `labels`: with A, C stored and B, B, C asked for, the first
    // B gives A, B, C and `gained` ends as B alone.
    if (std::find(node.labels.begin(), node.labels.end(), label) != node.labels.end()) continue;
    TRY(add_node_labels(conn_, node.id, label));
    node.labels.insert(std::upper_bound(node.labels.begin(), node.labels.end(), label), label);
    gained.push_back(label);
  }
  // Entries under every label are written again; full-text rows only under gained labels, as
  // a row already there must not be inserted twice.
  return labels_added(node.id, node.labels, gained, node.properties);
}

Result<void> NodeUpkeep::remove_label(Node& node, std::string_view label) {
  TRY(removing_label(node.id, label, node.properties));
  TRY(remove_node_label(conn_, node, label));
  return {};
}

// `labels` is the full set after the change, `gained` just the new part of it.
Result<void> NodeUpkeep::labels_added(NodeId id, std::span<const std::string> labels,
                                      std::span<const std::string> gained,
                                      const PropertyMap& properties) {
  TRY(index_upkeep(id, labels, nullptr, properties));
  TRY_ASSIGN(auto fulltext, fulltext_indexes());
  return sync_fts_rows_in(conn_, fulltext, id, gained, nullptr, properties);
}

// Touches entries and rows of this one label; taking the label off the node is left to the caller.
Result<void> NodeUpkeep::removing_label(NodeId id, std::string_view label,
                                        const PropertyMap& properties) {
  TRY_ASSIGN(auto tables, index_tables(label));
  TRY(remove_table_entries(conn_, tables, id, properties));
  TRY_ASSIGN(auto fulltext, fulltext_indexes());
  return remove_fts_rows_in(conn_, fulltext, id, label, properties);
}

// Both lists are read here, once for the whole block, so `created` needs no lookup per node.
Result<LabelBlockUpkeep> LabelBlockUpkeep::make(sqlite::Connection& conn, std::string_view label) {
  TRY_ASSIGN(std::vector<IndexTable> tables, label_index_tables(conn, label));
  TRY_ASSIGN(const std::vector<FulltextIndexInfo> fulltext, list_fts_indexes(conn));
  return LabelBlockUpkeep(IndexEntryWriter(conn, std::move(tables)),
                          FtsRowWriter(conn, fulltext, label));
}

Result<void> LabelBlockUpkeep::created(NodeId id, const PropertyMap& properties) {
  TRY(entries_.add(id, properties));
  return rows_.add(id, properties);
}

}  // namespace tessaryn::cypher
