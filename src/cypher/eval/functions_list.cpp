// The list and null-handling functions: head, last, tail, size, range, coalesce.
#include "cypher/eval/function_families.h"

namespace tessaryn::cypher {

Result<Value> eval_list_function(FunctionId /*id*/, const BuiltinCall& call) {
  return tl::make_unexpected(function_not_built(call));
}

}  // namespace tessaryn::cypher
