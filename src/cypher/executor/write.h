// The write and index operators that the row executor's dispatch reaches: CREATE and DELETE, SET
// and REMOVE, MERGE, and CREATE INDEX / DROP INDEX. Each reads its input (when it has one) to its
// end into a spool (row_spool.h) and writes per row inside the caller's transaction; a write's
// rows are handed on once every row is written (handed_rows.h).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/executor/handed_rows.h"
#include "cypher/executor/write_frame.h"
#include "cypher/planner/plan.h"
#include "cypher/runtime/context.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "node_id.h"
#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn::cypher {

// create.cpp
//
// One row: the created node's columns under its variable, or no columns without one.
Result<HandedRows> execute_create_node(sqlite::Connection& conn, const CreateNodeOp& op,
                                       ExecutionContext& ctx);
// One row holding the columns of every element the steps created; later steps read the columns
// of earlier ones.
Result<HandedRows> execute_create_sequence(sqlite::Connection& conn, const CreateSequenceOp& op,
                                           ExecutionContext& ctx);
// Per input row, in order: the steps run, node steps whose variable the row binds (a node, or
// Null) creating nothing, and the row gains the created elements' columns. A relationship to a
// node the row names that is no longer stored fails with NodeNotFound, one to a Null end with an
// error.
Result<HandedRows> execute_match_create(sqlite::Connection& conn, const MatchCreateOp& op,
                                        ExecutionContext& ctx);

// SET v = map or SET v += map straight over the CREATE that makes v, the two run as one: v's
// node is stored once, with the map's properties, where the CREATE alone would store it empty
// and the SET then rewrite it; v's relationship takes the properties as it is made, without the
// SET finding it again. Rows, stored tables and errors are those of the two run one after
// the other. Folded when the CREATE's input binds no v and nothing between the two could tell
// the empty element from the written one: the SET's map and the relationships' properties read
// only the input row and the parameters, never a created element or the graph, no node step
// has properties of its own (their index entries and full-text rows keep their order), and a
// relationship v has none of its own.
bool set_folds_into_create(const SetPropertiesOp& set);
// The CREATE under `set` run with the SET folded in (`set_folds_into_create` must hold), its rows
// with the SET done; or, when an input row binds v already, the CREATE's rows alone, for the SET
// to run over.
struct CreatedWithSet {
  RowSpool rows;
  bool set_done = false;
};
Result<CreatedWithSet> execute_create_with_set(sqlite::Connection& conn, const SetPropertiesOp& set,
                                               ExecutionContext& ctx);

// delete.cpp
//
// What DELETE gathers from its targets before it deletes anything. A relationship without a
// seq removes the lowest-seq relationship of its triple whose stored properties equal its own.
struct DeleteTargets {
  struct Relationship {
    EdgeTarget edge;
    PropertyMap properties;  // matched against the stored ones when there is no seq
  };
  std::vector<Relationship> relationships;
  std::vector<NodeId> nodes;
};
// Appends what a value denotes: a Node; a relationship itself; the elements of a List in order;
// a Path's relationships, then its nodes; nothing for Null. Any other value, an Integer among
// them, is refused with a TypeError.
Result<void> collect_delete_targets(Value value, DeleteTargets& targets);
// Gathers the targets of every row, then deletes the relationships, then the nodes (refusing one
// that still has relationships, unless detaching); a node already gone is passed over. Returns
// the input rows with ".__deleted" set for every variable named as a target.
Result<HandedRows> execute_delete(sqlite::Connection& conn, const DeleteOp& op,
                                  ExecutionContext& ctx);

// index_ops.cpp
Result<std::vector<Row>> execute_create_index(sqlite::Connection& conn, const CreateIndexOp& op,
                                              ExecutionContext& ctx);
Result<std::vector<Row>> execute_drop_index(sqlite::Connection& conn, const DropIndexOp& op,
                                            ExecutionContext& ctx);

// write.cpp
//
// Each returns its input's rows with the columns of the written variables updated in place. An
// item whose variable stands for nothing, or for a relationship no longer stored, is skipped; a
// node no longer stored fails with NodeNotFound.
Result<HandedRows> execute_set_property(sqlite::Connection& conn, const SetPropertyOp& op,
                                        ExecutionContext& ctx);
Result<HandedRows> execute_set_label(sqlite::Connection& conn, const SetLabelOp& op,
                                     ExecutionContext& ctx);
Result<HandedRows> execute_set_properties(sqlite::Connection& conn, const SetPropertiesOp& op,
                                          ExecutionContext& ctx);
Result<HandedRows> execute_remove(sqlite::Connection& conn, const RemoveOp& op,
                                  ExecutionContext& ctx);

// The row follows a write to the node or relationship `variable` stands for, so that the items
// and clauses after the write read the element as stored: a Node or relationship value held
// under the variable takes the new state, and so do the columns a pattern binds it under (those
// it has: a narrowed binding gains a column for a key written, and keeps no other).
// After one property `key` was set to `value` (Null: removed); `after` is what is now stored.
void columns_follow_property(Row& row, std::string_view variable, const PropertyMap& after,
                             std::string_view key, Value value);
// After the properties went from `before` to `after`.
void columns_follow_properties(Row& row, std::string_view variable, const PropertyMap& before,
                               const PropertyMap& after);
// After the node gained the labels `added` that it lacked; `labels` are all it now carries.
void columns_follow_added_labels(Row& row, std::string_view variable,
                                 const std::vector<std::string>& labels,
                                 std::span<const std::string> added);

// merge.cpp
Result<HandedRows> execute_merge(sqlite::Connection& conn, const MergeOp& op,
                                 ExecutionContext& ctx);
Result<HandedRows> execute_match_merge(sqlite::Connection& conn, const MatchMergeOp& op,
                                       ExecutionContext& ctx);

}  // namespace tessaryn::cypher
