// The numeric functions: abs, sqrt, sign, ceil, floor, round, log, log10, exp, e, pi, rand.
#include "cypher/eval/function_families.h"

namespace tessaryn::cypher {

Result<Value> eval_numeric_function(FunctionId /*id*/, const BuiltinCall& call) {
  return tl::make_unexpected(function_not_built(call));
}

}  // namespace tessaryn::cypher
