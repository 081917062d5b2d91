// What every write operator shares: finding the node or relationship that a variable stands for
// in a row, the property maps of created elements, the columns written for a created
// relationship, and the test of values that SET may store as properties.
//
// The frame the write operators keep: an operator with an input runs it to completion first, so
// its own writes never change which rows its input produced; it then handles the rows in order
// and, within a row, its items in plan order, evaluating with the statement's parameters. The
// first failure ends the operator; what it wrote before stays in the transaction, whose owner
// decides (a statement inside an explicit transaction is framed by a savepoint of its own).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "cypher/ast/ast.h"
#include "cypher/executor/row.h"
#include "cypher/param_map.h"
#include "error.h"
#include "node_id.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// A relationship as a row names it: its endpoints and type, and its seq when the row knows which
// of the parallel relationships of the triple it is (`Edge::kNoSeq` otherwise).
struct EdgeTarget {
  NodeId src;
  NodeId dst;
  std::string type;
  std::uint64_t seq = Edge::kNoSeq;
};
struct NodeTarget {
  NodeId id;
};
// Nothing: the variable is missing, Null, or holds no entity.
using WriteTarget = std::variant<std::monostate, NodeTarget, EdgeTarget>;

// The entity `variable` stands for in `row`: a relationship when its ".__src" and ".__dst"
// columns hold Integers and ".__type" a String (with the seq from ".__edge_seq" when that holds
// an Integer); else a node when the variable's own column holds an Integer; else nothing.
WriteTarget resolve_write_target(const RowLookup& row, std::string_view variable);

// SET's test of a value to be stored as a property: maps, nodes, relationships and paths, also
// inside lists at any depth, fail with "maps, nodes, relationships, and paths cannot be stored as
// properties". Walks without recursion, so any nesting is safe.
Result<void> check_storable_value(const Value& value);

// The properties of a created element: each expression evaluated against `row` in the map's
// order, a Null value leaving its key out. The first failing evaluation is returned.
Result<PropertyMap> eval_properties(const PropertyExprMap& properties, const RowLookup& row,
                                    sqlite::Connection& conn, const Params* params);

// Writes the columns of a relationship under `variable`: the variable (its type), one property
// column per property, then ".__src", ".__dst", ".__type" and ".__edge_seq", so that a property
// whose key looks like a hidden suffix never hides them.
void bind_edge(Row& row, std::string_view variable, NodeId src, NodeId dst, std::string_view type,
               std::uint64_t seq, const PropertyMap& properties);

}  // namespace tessaryn::cypher
