// The binary operators of expressions: comparisons, three-valued AND, OR and XOR, the string
// predicates, regular-expression matching, IN, and arithmetic on numbers, texts, lists,
// temporal values and durations.
#pragma once

#include "cypher/ast/ast.h"
#include "error.h"
#include "types.h"

namespace tessaryn::cypher {

// Applies `op` to two evaluated operands, which the call owns and may move from.
Result<Value> eval_binary_op(Value&& left, BinaryOperator op, Value&& right);

}  // namespace tessaryn::cypher
