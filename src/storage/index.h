// Property and composite indexes: one SQLite table per index whose entries are the encoded
// property values of a node followed by its id; naming, creation, catalogue, upkeep, lookups.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "node_id.h"
#include "storage/kv.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn {

// One property index as the catalogue reports it.
struct IndexInfo {
  std::string label;
  std::vector<std::string> properties;  // in index order
  std::string kind = "btree";

  bool operator==(const IndexInfo&) const = default;
};

// check_name's rule as a test, for labels and properties that go into an index table name:
// non-empty, ASCII letters, digits and `_` only.
bool is_index_name(std::string_view name);
// check_table_name's rule: table names read back from the schema may also hold `$`; anything
// else never reaches SQL.
bool is_index_table_name(std::string_view name);
// `name` as a quoted SQL identifier.
std::string quote_identifier(std::string_view name);

// "node_idx$Label$p1$p2...": checks the label and the property list first.
Result<std::string> composite_index_table_name(std::string_view label,
                                               std::span<const std::string> properties);
Result<bool> index_table_exists(sqlite::Connection& conn, std::string_view name);
// The table that serves (label, properties): the current form, or for one property an older
// "node_idx_{label}_{property}" table that this label owns; else the current-form name.
Result<std::string> resolve_index_table_name(sqlite::Connection& conn, std::string_view label,
                                             std::span<const std::string> properties);

// Creates the index table and fills it from the nodes of the label.
Result<void> create_property_index(sqlite::Connection& conn, std::string_view label,
                                   std::span<const std::string> properties);
Result<void> drop_property_index(sqlite::Connection& conn, std::string_view label,
                                 std::span<const std::string> properties);

// Every property index of the file, in schema order.
Result<std::vector<IndexInfo>> list_property_indexes(sqlite::Connection& conn);
// The property indexes of one label; an invalid label has none.
Result<std::vector<IndexInfo>> property_indexes_for_label(sqlite::Connection& conn,
                                                          std::string_view label);

// Copies of the named properties in order; none when the map is empty or lacks one of them.
std::optional<std::vector<Value>> collect_index_values(const PropertyMap& properties,
                                                       std::span<const std::string> names);
// The encodings of `values` one after another, then the node id as 8 bytes big-endian.
Result<std::vector<std::uint8_t>> index_entry_key(std::span<const Value> values, NodeId node_id);

// One table of a label's index catalogue: the index and the table that holds its entries (an
// index of one property may have a table of each form).
struct IndexTable {
  IndexInfo info;
  std::string table;
};
// The index tables of one label, both forms, in schema order; an invalid label has none.
Result<std::vector<IndexTable>> label_index_tables(sqlite::Connection& conn,
                                                   std::string_view label);

// Brings the node's entries in every index of each label from `old_properties` (none: the node
// had no entries yet) to `new_properties`.
Result<void> update_index_entries(sqlite::Connection& conn, NodeId node_id,
                                  std::span<const std::string> labels,
                                  const PropertyMap* old_properties,
                                  const PropertyMap& new_properties);
// Deletes the node's entries from every index of one label.
Result<void> remove_index_entries(sqlite::Connection& conn, NodeId node_id, std::string_view label,
                                  const PropertyMap& properties);
// The same two over the tables of one label already read with `label_index_tables`, for a writer
// that reads the catalogue once for many nodes.
Result<void> update_table_entries(sqlite::Connection& conn, std::span<const IndexTable> tables,
                                  NodeId node_id, const PropertyMap* old_properties,
                                  const PropertyMap& new_properties);
Result<void> remove_table_entries(sqlite::Connection& conn, std::span<const IndexTable> tables,
                                  NodeId node_id, const PropertyMap& properties);

// The entries of new nodes in the tables of one label, as update_table_entries writes them for a
// node that had none, for a writer of many such nodes: each table's insert is prepared on first
// use and held until the writer ends.
class IndexEntryWriter {
 public:
  IndexEntryWriter(sqlite::Connection& conn, std::vector<IndexTable> tables);
  Result<void> add(NodeId node_id, const PropertyMap& properties);

 private:
  sqlite::Connection* conn_;
  std::vector<IndexTable> tables_;
  std::vector<std::optional<sqlite::CachedStatement>> puts_;  // one per table
  std::vector<const Value*> values_;
  Bytes key_;
};

// The statement text of `lookup_index_range` for the index of (label, properties), for a caller
// that looks the index up many times: made once, it spares each lookup the making.
Result<std::string> index_range_sql(std::string_view label,
                                    std::span<const std::string> properties);
// Nodes whose first values.size() indexed values equal `values` (a prefix of the index).
// `range_sql` is empty or `index_range_sql` of the label and properties.
Result<std::vector<NodeId>> lookup_index_range(sqlite::Connection& conn, std::string_view label,
                                               std::span<const std::string> index_properties,
                                               std::span<const Value> values,
                                               std::string_view range_sql = {});
// Whether the index of (label, properties) holds an entry for every node of the label: no node
// of it lacks an indexed property, so that a lookup by the leading properties alone finds all
// the nodes with those values. Counted once, then remembered by the connection until a write
// may have changed it (see `CatalogueCache::whole_indexes`).
Result<bool> index_holds_label(sqlite::Connection& conn, std::string_view label,
                               std::span<const std::string> properties);
// How many nodes share each value of the first `prefix` properties of the index of (label,
// properties), as a sample spread over the index shows it: `kSpreadWindows` windows of
// `kSpreadSample` entries each, the first at the least entry and the others begun at even steps
// from its first value to the greatest entry's, each window's entries over the distinct values
// among them, averaged: 1 where each value names one node, up to `kSpreadSample` where one value
// fills every window (0 for an empty index). A planner's estimate of how many nodes a lookup by
// one value finds, read by at most two statements at a fixed cost whatever the index holds, and
// fair to an index whose first values are rare or common where most are not.
inline constexpr std::size_t kSpreadWindows = 4;
inline constexpr std::size_t kSpreadSample = 16;
Result<double> index_prefix_spread(sqlite::Connection& conn, std::string_view label,
                                   std::span<const std::string> properties, std::size_t prefix);
// Nodes whose value of `property` equals `value`, through the single-property index.
Result<std::vector<NodeId>> lookup_single_property_index(sqlite::Connection& conn,
                                                         std::string_view label,
                                                         std::string_view property,
                                                         const Value& value);

}  // namespace tessaryn
