// MERGE's searches and the property map of an item's value: which stored nodes and relationships
// hold a pattern's evaluated properties. The operators themselves (`execute_merge`,
// `execute_match_merge`) are declared with the other write operators in write.h.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/param_map.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "node_id.h"
#include "storage/edge.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// Whether `properties` holds every key of `wanted` with a value equal under `=`, as MATCH
// compares a property map: 1 equals 1.0 and -0.0 equals 0.0, while NaN and Null equal nothing.
// Every map contains the empty map.
bool contains_properties(const PropertyMap& properties, const PropertyMap& wanted);

// The first node carrying every one of `labels` (compared byte for byte); with no labels the
// first node; nullptr when there is none.
Node* find_node_with_labels(std::span<Node> nodes, std::span<const std::string> labels);

// The relationships of `type` from `src` to `dst` whose properties contain `props`, in ascending
// seq. A triple that the adjacency sets link without any property record holds one relationship,
// of seq 0 and without properties.
Result<std::vector<EdgeEntry>> find_matching_edges(sqlite::Connection& conn, std::string_view type,
                                                   const PropertyMap& props, NodeId src,
                                                   NodeId dst);

// The property map that the value of `expr` stands for: a Map's entries (Null values kept), the
// properties of a Node or relationship, or of the node whose id an Integer is (the empty map when
// no such node is stored; any other failure of the read is returned); the empty map for any
// other value.
Result<PropertyMap> eval_property_map(const Expr& expr, const RowLookup& row,
                                      sqlite::Connection& conn, const Params* params);

}  // namespace tessaryn::cypher
