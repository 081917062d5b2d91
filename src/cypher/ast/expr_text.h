// The text of an expression: names unaliased result columns, quotes expressions in messages and
// shows them in EXPLAIN, so every character of it is visible output.
#pragma once

#include <string>

#include "cypher/ast/ast.h"

namespace tessaryn::cypher {

// Column: the name of an unaliased result column, with variable names as rows hold them (see
// row_names.h), since rows carry columns under that text. WrittenColumn: the same with the names
// as the query wrote them. Query: the expression as a query writes it, for users to read (EXPLAIN):
// read back, it is the same expression, each literal the same value; nothing collapses.
enum class TextStyle : unsigned char { Column, WrittenColumn, Query };

std::string expr_to_text(const Expr& expr, TextStyle style = TextStyle::Column);
std::string expr_to_written_text(const Expr& expr);
std::string expr_to_query_text(const Expr& expr);

// One operand of a binary operator: parenthesised when it is a binary operator that binds
// looser than its parent, or equally tight on the right-hand side.
std::string operand_to_text(const Expr& operand, int parent_precedence, bool is_left);

// A float in plain positional notation with the shortest digits that read back as the same
// value ("2", "0.1", "-0", "NaN", "inf", "-inf").
std::string float_to_text(double value);

// A literal as a query writes it, so that it reads back as the same value: null, true, 1, 1.0,
// 1.5e+300, 'it\'s'.
void append_literal(std::string& out, const LiteralValue& value);

const char* binary_operator_text(BinaryOperator op);
int binary_operator_precedence(BinaryOperator op);

}  // namespace tessaryn::cypher
