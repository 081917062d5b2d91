// Shortest paths and named paths: the ShortestPath and MaterializePath operators, which bind a
// path variable to a Path value (or Null), and the building of Path values from node ids. Both
// stream in the row executor's chain, one input row at a time.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/executor/row_iter.h"
#include "cypher/planner/plan.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "node_id.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// Per input row whose endpoints are nodes: the shortest route (or, with `all`, every shortest
// route, one row each) between them over the pattern's type in its direction, over every type
// when it names none; one row with the path Null when there is none. A row whose endpoint is
// not a node gives no row. An input row's routes are searched when its first row is pulled.
RowIterPtr make_shortest_path_row_iter(RowIterPtr child, const ShortestPathOp& op,
                                       sqlite::Connection& conn);
// The same over input rows already at hand.
Result<std::vector<Row>> shortest_path_rows(sqlite::Connection& conn, const ShortestPathOp& op,
                                            std::vector<Row> rows);

// The Path through the nodes, read from storage. Each hop is an edge the search in `direction`
// that found the route could follow: x -> y (Outgoing), y -> x (Incoming), either (Undirected,
// x -> y when the adjacency has one); with a type, of that type, with the properties and seq of
// the lowest seq; without one, of the first type in `list_adjacency` order.
Result<PathValue> build_path_value(sqlite::Connection& conn, std::span<const NodeId> ids,
                                   std::optional<std::string_view> type, Direction direction);

// Every input row with the named path bound (`materialize_path`) as it is pulled.
RowIterPtr make_materialize_path_row_iter(RowIterPtr child, const MaterializePathOp& op,
                                          sqlite::Connection& conn);

// Binds the path that the row's node and relationship variables describe: Null when one of
// them is Null, nothing when no node is found. A variable-length segment is walked from the
// first node. A node gone meanwhile ends the nodes read from the variables; any other read
// failure is returned. Nodes are read through `kept` when given, each row a source of its own.
Result<void> materialize_path(sqlite::Connection& conn, const MaterializePathOp& op, Row& row,
                              FarNodeCache* kept = nullptr);

}  // namespace tessaryn::cypher
