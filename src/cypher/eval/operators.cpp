// The binary operators.
#include "cypher/eval/operators.h"

#include "cypher/eval/errors.h"

namespace tessaryn::cypher {

Result<Value> eval_binary_op(Value&& /*left*/, BinaryOperator /*op*/, Value&& /*right*/) {
  return tl::make_unexpected(not_built_error("binary operators"));
}

}  // namespace tessaryn::cypher
