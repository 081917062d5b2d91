// The shared runtime errors of the evaluators.
#include "cypher/eval/errors.h"

#include <fmt/format.h>

#include "cypher/eval/mod.h"

namespace tessaryn::cypher {

// The caller picks kind and code, but the phase is fixed to Runtime; an error of another phase
// must be built separately.
Error runtime_error(QueryErrorKind kind, QueryErrorCode code, std::string message) {
  QueryError e;
  e.kind = kind;
  e.code = code;
  e.phase = ErrorPhase::Runtime;
  e.message = std::move(message);
  return Error(std::move(e));
}

// The kind is SyntaxError although the phase is Runtime. The message names the value's type, not
// its content.
Error boolean_type_mismatch_error(const Value& value) {
  return runtime_error(
      QueryErrorKind::SyntaxError, QueryErrorCode::Other,
      fmt::format("Type mismatch: expected Boolean but was {}", value_type_name(value)));
}

}  // namespace tessaryn::cypher
