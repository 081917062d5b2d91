// CREATE INDEX and DROP INDEX: the property (or composite) index of a label. Retiring the plans
// made before the change is the query entry's business, once the statement has succeeded.
#include "cypher/executor/write.h"
#include "storage/index.h"

namespace tessaryn::cypher {

Result<std::vector<Row>> execute_create_index(sqlite::Connection& conn, const CreateIndexOp& op,
                                              ExecutionContext&) {
  TRY(create_property_index(conn, op.label, op.properties));
  return std::vector<Row>();
}

Result<std::vector<Row>> execute_drop_index(sqlite::Connection& conn, const DropIndexOp& op,
                                            ExecutionContext&) {
  TRY(drop_property_index(conn, op.label, op.properties));
  return std::vector<Row>();
}

}  // namespace tessaryn::cypher
