// The parameter map of a statement run, shared by the parser's parameter check, the planner and
// the executor.
#pragma once

#include <string>
#include <unordered_map>

#include "types.h"

namespace tessaryn::cypher {

// Parameter name (without the `$`) to value.
using Params = std::unordered_map<std::string, Value>;

}  // namespace tessaryn::cypher
