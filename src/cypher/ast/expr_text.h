// The text of an expression: names unaliased result columns and quotes expressions in
// messages, so every character of it is visible output.
#pragma once

#include <string>

#include "cypher/ast/ast.h"

namespace tessaryn::cypher {

std::string expr_to_text(const Expr& expr);
// The text with variable names as the query wrote them (see row_names.h); expr_to_text keeps
// them as rows hold them, since rows carry columns under that text.
std::string expr_to_written_text(const Expr& expr);

// One operand of a binary operator: parenthesised when it is a binary operator that binds
// looser than its parent, or equally tight on the right-hand side.
std::string operand_to_text(const Expr& operand, int parent_precedence, bool is_left);

// A float in plain positional notation with the shortest digits that read back as the same
// value ("2", "0.1", "-0", "NaN", "inf", "-inf").
std::string float_to_text(double value);

// A literal as a query writes it: null, true, 1, 1.5, 'a'.
void append_literal(std::string& out, const LiteralValue& value);

const char* binary_operator_text(BinaryOperator op);
int binary_operator_precedence(BinaryOperator op);

}  // namespace tessaryn::cypher
