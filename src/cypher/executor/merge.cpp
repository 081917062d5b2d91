// MERGE of a pattern, alone and after MATCH. Not built yet: each says so.
#include "cypher/eval/errors.h"
#include "cypher/executor/write.h"

namespace tessaryn::cypher {

Result<std::vector<Row>> execute_merge(sqlite::Connection&, const MergeOp&, ExecutionContext&) {
  return tl::make_unexpected(not_built_error("MERGE"));
}

Result<std::vector<Row>> execute_match_merge(sqlite::Connection&, const MatchMergeOp&,
                                             ExecutionContext&) {
  return tl::make_unexpected(not_built_error("MERGE"));
}

}  // namespace tessaryn::cypher
