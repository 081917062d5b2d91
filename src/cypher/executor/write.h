// The write and index operators that the row executor's dispatch reaches: CREATE and DELETE, SET
// and REMOVE, MERGE, and CREATE INDEX / DROP INDEX. Each runs its input (when it has one) through
// `execute_operator` and writes per row inside the caller's transaction.
#pragma once

#include <vector>

#include "cypher/executor/context.h"
#include "cypher/executor/row.h"
#include "cypher/planner/plan.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// create.cpp
Result<std::vector<Row>> execute_create_node(sqlite::Connection& conn, const CreateNodeOp& op,
                                             ExecutionContext& ctx);
Result<std::vector<Row>> execute_create_sequence(sqlite::Connection& conn,
                                                 const CreateSequenceOp& op, ExecutionContext& ctx);
Result<std::vector<Row>> execute_match_create(sqlite::Connection& conn, const MatchCreateOp& op,
                                              ExecutionContext& ctx);
Result<std::vector<Row>> execute_delete(sqlite::Connection& conn, const DeleteOp& op,
                                        ExecutionContext& ctx);
Result<std::vector<Row>> execute_create_index(sqlite::Connection& conn, const CreateIndexOp& op,
                                              ExecutionContext& ctx);
Result<std::vector<Row>> execute_drop_index(sqlite::Connection& conn, const DropIndexOp& op,
                                            ExecutionContext& ctx);

// write.cpp
Result<std::vector<Row>> execute_set_property(sqlite::Connection& conn, const SetPropertyOp& op,
                                              ExecutionContext& ctx);
Result<std::vector<Row>> execute_set_label(sqlite::Connection& conn, const SetLabelOp& op,
                                           ExecutionContext& ctx);
Result<std::vector<Row>> execute_set_properties(sqlite::Connection& conn, const SetPropertiesOp& op,
                                                ExecutionContext& ctx);
Result<std::vector<Row>> execute_remove(sqlite::Connection& conn, const RemoveOp& op,
                                        ExecutionContext& ctx);

// merge.cpp
Result<std::vector<Row>> execute_merge(sqlite::Connection& conn, const MergeOp& op,
                                       ExecutionContext& ctx);
Result<std::vector<Row>> execute_match_merge(sqlite::Connection& conn, const MatchMergeOp& op,
                                             ExecutionContext& ctx);

}  // namespace tessaryn::cypher
