// Parse entry of the query language. Not built yet: every call says so.
#include "cypher/parser/mod.h"

namespace tessaryn::cypher {

Result<Statement> parse_query(std::string_view /*text*/) {
  return tl::make_unexpected(QueryError::make(ErrorPhase::Parse, QueryErrorCode::Other,
                                              "the Cypher parser is not built yet"));
}

Result<void> check_params(const Statement& /*statement*/, const Params& /*params*/) {
  return tl::make_unexpected(QueryError::make(ErrorPhase::Parse, QueryErrorCode::Other,
                                              "the parameter check is not built yet"));
}

}  // namespace tessaryn::cypher
