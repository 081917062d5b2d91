// CREATE of nodes and patterns, DELETE, and the index operators. Not built yet: each says so.
#include "cypher/eval/errors.h"
#include "cypher/executor/write.h"

namespace tessaryn::cypher {

Result<std::vector<Row>> execute_create_node(sqlite::Connection&, const CreateNodeOp&,
                                             ExecutionContext&) {
  return tl::make_unexpected(not_built_error("CREATE"));
}

Result<std::vector<Row>> execute_create_sequence(sqlite::Connection&, const CreateSequenceOp&,
                                                 ExecutionContext&) {
  return tl::make_unexpected(not_built_error("CREATE"));
}

Result<std::vector<Row>> execute_match_create(sqlite::Connection&, const MatchCreateOp&,
                                              ExecutionContext&) {
  return tl::make_unexpected(not_built_error("CREATE"));
}

Result<std::vector<Row>> execute_delete(sqlite::Connection&, const DeleteOp&, ExecutionContext&) {
  return tl::make_unexpected(not_built_error("DELETE"));
}

Result<std::vector<Row>> execute_create_index(sqlite::Connection&, const CreateIndexOp&,
                                              ExecutionContext&) {
  return tl::make_unexpected(not_built_error("CREATE INDEX"));
}

Result<std::vector<Row>> execute_drop_index(sqlite::Connection&, const DropIndexOp&,
                                            ExecutionContext&) {
  return tl::make_unexpected(not_built_error("DROP INDEX"));
}

}  // namespace tessaryn::cypher
