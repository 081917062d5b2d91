// The callback through which a caller takes a statement's rows while what the statement wrote
// can still be taken back: the query entry calls it, the transactions and the handle pass it on.
#pragma once

#include <vector>

#include "cypher/runtime/row.h"
#include "error.h"
#include "function_ref.h"

namespace tessaryn {

// Takes a statement's rows while what the statement wrote can still be taken back, for a caller
// that builds its answer from them: a failure takes the statement back, as a failed statement
// is, and is the statement's result.
using TakeRows = FunctionRef<Result<void>(const std::vector<cypher::Row>&)>;

}  // namespace tessaryn
