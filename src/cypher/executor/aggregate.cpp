// Grouping and aggregation. Not built yet: the operator says so.
#include "cypher/executor/aggregate.h"

#include "cypher/eval/errors.h"

namespace tessaryn::cypher {

Result<std::vector<Row>> execute_aggregate(sqlite::Connection&, const AggregateOp&,
                                           ExecutionContext&) {
  return tl::make_unexpected(not_built_error("aggregation (Aggregate)"));
}

}  // namespace tessaryn::cypher
