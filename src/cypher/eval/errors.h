// Builders of the runtime query errors that the evaluators share.
#pragma once

#include <string>

#include "error.h"
#include "types.h"

namespace tessaryn::cypher {

// A query error of phase runtime without hint or position, with a kind of the caller's choosing
// (not necessarily the code's own kind).
Error runtime_error(QueryErrorKind kind, QueryErrorCode code, std::string message);

// "Type mismatch: expected Boolean but was {type name}": NOT, AND, OR and XOR on a value that is
// neither Boolean nor Null. Its kind is SyntaxError.
Error boolean_type_mismatch_error(const Value& value);

}  // namespace tessaryn::cypher
