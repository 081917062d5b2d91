// Correlated and left outer joins. Not built yet: each operator says so.
#include "cypher/executor/correlated.h"

#include "cypher/eval/errors.h"

namespace tessaryn::cypher {

Result<std::vector<Row>> execute_correlated_join(sqlite::Connection&, const CorrelatedJoinOp&,
                                                 ExecutionContext&) {
  return tl::make_unexpected(not_built_error("joined patterns (CorrelatedJoin)"));
}

Result<std::vector<Row>> execute_left_outer_join(sqlite::Connection&, const LeftOuterJoinOp&,
                                                 ExecutionContext&) {
  return tl::make_unexpected(not_built_error("OPTIONAL MATCH (LeftOuterJoin)"));
}

}  // namespace tessaryn::cypher
