// SET of properties, labels and property maps, and REMOVE. Not built yet: each says so.
#include "cypher/executor/write.h"

#include "cypher/eval/errors.h"

namespace tessaryn::cypher {

Result<std::vector<Row>> execute_set_property(sqlite::Connection&, const SetPropertyOp&,
                                              ExecutionContext&) {
  return tl::make_unexpected(not_built_error("SET"));
}

Result<std::vector<Row>> execute_set_label(sqlite::Connection&, const SetLabelOp&,
                                           ExecutionContext&) {
  return tl::make_unexpected(not_built_error("SET"));
}

Result<std::vector<Row>> execute_set_properties(sqlite::Connection&, const SetPropertiesOp&,
                                                ExecutionContext&) {
  return tl::make_unexpected(not_built_error("SET"));
}

Result<std::vector<Row>> execute_remove(sqlite::Connection&, const RemoveOp&, ExecutionContext&) {
  return tl::make_unexpected(not_built_error("REMOVE"));
}

}  // namespace tessaryn::cypher
