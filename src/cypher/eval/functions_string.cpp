// The string and conversion functions: toLower, toUpper, the trims, left, right, substring,
// replace, split, reverse, toString, toBoolean, toInteger, toFloat.
#include "cypher/eval/function_families.h"

namespace tessaryn::cypher {

Result<Value> eval_string_function(FunctionId /*id*/, const BuiltinCall& call) {
  return tl::make_unexpected(function_not_built(call));
}

}  // namespace tessaryn::cypher
