// The binary operators of expressions: comparisons, three-valued AND, OR and XOR, the string
// predicates, regular-expression matching, IN, and arithmetic on numbers, texts, lists,
// temporal values and durations.
#pragma once

#include <cstdint>

#include "cypher/ast/ast.h"
#include "error.h"
#include "types.h"

namespace tessaryn::cypher {

// Applies `op` to two evaluated operands, which the call owns and may move from. Integer
// arithmetic and duration arithmetic fail on overflow instead of wrapping; division and modulo
// by an Integer zero give Null.
Result<Value> eval_binary_op(Value&& left, BinaryOperator op, Value&& right);

// `left IN right`: Null for a Null list, a TypeError for a list that is none, else whether an
// element is `=` to `left`, Null where none is and one compares as Null.
Result<Value> list_membership(const Value& left, const Value& right);

// The + of numbers and texts (lists and temporal values are handled before it).
Result<Value> add_values(Value&& left, Value&& right);

// TypeError "Type mismatch: cannot apply `{symbol}` to {left type} and {right type}".
Error binary_type_mismatch_error(char symbol, const Value& left, const Value& right);
// ArithmeticError "integer overflow: {left} {symbol} {right}", operands in their printed text.
Error arithmetic_overflow_error(const Value& left, char symbol, const Value& right);
// The two integer quotients that overflow: the smallest Integer / -1 and % -1.
Error int_div_overflow_error(std::int64_t left, std::int64_t right);
Error int_rem_overflow_error(std::int64_t left, std::int64_t right);

}  // namespace tessaryn::cypher
