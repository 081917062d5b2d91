// What every write operator shares: finding the node or relationship that a variable stands for
// in a row and the relationship as stored, the property maps of created elements, the columns
// written for a created relationship, the label columns and held values that follow a write, and
// the test of values that SET may store as properties.
//
// The frame the write operators keep: an operator with an input runs it to completion first, so
// its own writes never change which rows its input produced; it then handles the rows in order
// and, within a row, its items in plan order, evaluating with the statement's parameters. The
// first failure ends the operator; what it wrote before stays in the transaction, whose owner
// decides (a statement inside an explicit transaction is framed by a savepoint of its own).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cypher/ast/ast.h"
#include "cypher/param_map.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "node_id.h"
#include "storage/edge.h"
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
// Nothing: the variable is missing or Null.
using WriteTarget = std::variant<std::monostate, NodeTarget, EdgeTarget>;

// The entity `variable` stands for in `row`, the one rule of every write operator and of every
// pattern that names a variable the row binds:
// - a relationship bound by a pattern: ".__src" and ".__dst" hold Integers, ".__type" a String
//   (with the seq from ".__edge_seq" when that holds an Integer);
// - a node bound by a pattern: ".__id" holds an Integer;
// - else the variable's own value: a Node, or a relationship (an Edge, with its seq when known).
// None when the row has no column of the variable (a pattern binds it anew); nothing (the
// monostate) when it holds Null or any other value: a number or a text that no pattern bound
// names no entity, though it may equal the id of one.
std::optional<WriteTarget> bound_entity(const RowLookup& row, std::string_view variable);

// What a pattern's node variable (`node`), or single-hop relationship variable, stands for in the
// row the pattern runs for: none when the row has no column of it (the pattern binds it); nothing
// (the monostate) when it holds Null, as after an OPTIONAL MATCH that found nothing, so that the
// pattern matches nothing; else the node or relationship. Any other value (a number, a text, a
// relationship for a node) is refused with the TypeError of `write_target_type_error`: it names no
// entity of the graph, though it may equal the id of one, and an empty match would hide that.
Result<std::optional<WriteTarget>> pattern_binding(const RowLookup& row, std::string_view variable,
                                                   bool node);

// `bound_entity` for a write: nothing when the variable is missing or Null, and any other value
// that is no entity refused with a TypeError, as writing through it would touch whatever
// happened to carry that id.
Result<WriteTarget> resolve_write_target(const RowLookup& row, std::string_view variable);

// The relationship a row names, as stored: the row's seq, else the lowest of the triple. None
// when it no longer exists (deleted earlier in the statement): a write to it would leave a
// property record that no adjacency entry or count knows of, so the write is skipped instead.
Result<std::optional<EdgeEntry>> stored_edge(sqlite::Connection& conn, const EdgeTarget& edge);

// The node `variable` stands for (see `resolve_write_target`), for writes that need a node: a
// relationship is refused with a TypeError too. None when the variable is missing or Null.
Result<std::optional<NodeId>> resolve_node_target(const RowLookup& row, std::string_view variable);

// A variable holding a Node value is rebound with the columns a pattern binds a node under, so
// that the clauses after a pattern that names it read it as they read a matched node.
void bind_held_node(Row& row, std::string_view variable);

// The TypeError of a value that is no write target: "Type mismatch: expected {expected} but was
// {found}", followed by " for `{variable}`" when a variable is given.
Error write_target_type_error(std::string_view expected, const Value& found,
                              std::string_view variable = {});
Error write_target_type_error(std::string_view expected, std::string_view found,
                              std::string_view variable = {});

// SET's test of a value to be stored as a property: maps, nodes, relationships and paths, also
// inside lists at any depth, fail with "maps, nodes, relationships, and paths cannot be stored as
// properties". Walks without recursion, so any nesting is safe.
Result<void> check_storable_value(const Value& value);

// The map of SET v = map (replace) or SET v += map (merge) applied to `before`; Null entries
// remove their key (merge) or are passed over (replace); a reserved key is refused. With
// `check_values`, a value `check_storable_value` refuses fails (what a relationship may store);
// a node stores any value.
Result<PropertyMap> apply_property_map(const PropertyMap& before, ValueMap& map, bool merge,
                                       bool check_values);
// The same, the map's values copied: for a map read in place.
Result<PropertyMap> apply_property_map(const PropertyMap& before, const ValueMap& map, bool merge,
                                       bool check_values);

// The value of SET v = / += must be a map, or Null (nothing is written: none is returned). Raised
// while the statement runs, but reported as the check it stands for.
Result<const ValueMap*> property_map_value(const Value& value);

// The properties of a created element: each expression evaluated against `row` in the map's
// order, a Null value leaving its key out. The first failing evaluation is returned.
Result<PropertyMap> eval_properties(const PropertyExprMap& properties, const RowLookup& row,
                                    sqlite::Connection& conn, const Params* params);

// The label columns of a node variable: ".__label" the String elements joined with ":", then
// ".__labels" the list itself.
void set_label_columns(Row& row, std::string_view variable, ValueList labels);

// A variable that holds a Node or relationship value rather than pattern columns: the value
// follows each write, so that later clauses see the entity as stored. Nothing for a variable
// that holds no such value.
void hold_properties(Row& row, std::string_view variable, const PropertyMap& properties);
void hold_labels(Row& row, std::string_view variable, const std::vector<std::string>& labels);

// Writes the columns of a relationship under `variable`: the variable (its type), one property
// column per property, then ".__src", ".__dst", ".__type" and ".__edge_seq", so that a property
// whose key looks like a hidden suffix never hides them.
void bind_edge(Row& row, std::string_view variable, NodeId src, NodeId dst, std::string_view type,
               std::uint64_t seq, const PropertyMap& properties);

}  // namespace tessaryn::cypher
