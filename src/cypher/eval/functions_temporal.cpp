// The temporal functions: the constructors of the five temporal types, their truncations,
// duration and its between-functions, and the epoch conversions.
#include "cypher/eval/function_families.h"

namespace tessaryn::cypher {

Result<Value> eval_temporal_function(FunctionId /*id*/, const BuiltinCall& call) {
  return tl::make_unexpected(function_not_built(call));
}

}  // namespace tessaryn::cypher
