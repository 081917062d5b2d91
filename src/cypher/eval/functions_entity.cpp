// The graph and entity functions: id, labels, type, properties, keys, startNode, endNode, nodes,
// relationships, length, score, exists.
#include "cypher/eval/function_families.h"

namespace tessaryn::cypher {

Result<Value> eval_entity_function(FunctionId /*id*/, const BuiltinCall& call) {
  return tl::make_unexpected(function_not_built(call));
}

}  // namespace tessaryn::cypher
