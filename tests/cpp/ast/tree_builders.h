// Small helpers for building syntax trees by hand in tests.
#pragma once

#include <string>
#include <vector>

#include "cypher/ast/ast.h"

namespace tessaryn::cypher::testing {

// The literal helpers differ by name, not by overload: an int argument such as lit(1) would
// convert equally well to int64_t, double and bool, and the call would be ambiguous.
inline Expr lit(int64_t v) { return Expr(LiteralExpr{LiteralValue(v)}); }
inline Expr litf(double v) { return Expr(LiteralExpr{LiteralValue(v)}); }
inline Expr lits(std::string v) { return Expr(LiteralExpr{LiteralValue(std::move(v))}); }
inline Expr litb(bool v) { return Expr(LiteralExpr{LiteralValue(v)}); }
inline Expr null_lit() { return Expr(LiteralExpr{LiteralValue()}); }
inline Expr var(std::string name) { return Expr(VariableExpr{std::move(name)}); }
// The base is a variable name, not an expression; access on any other base needs a DotAccessExpr.
inline Expr prop(std::string v, std::string k) {
  return Expr(PropertyExpr{std::move(v), std::move(k)});
}
inline Expr bin(Expr l, BinaryOperator op, Expr r) {
  return Expr(BinaryOpExpr{std::move(l), op, std::move(r)});
}
inline Expr not_(Expr e) { return Expr(NotExpr{std::move(e)}); }
inline Expr list(std::vector<Expr> items) { return Expr(ListExpr{std::move(items)}); }
// The original text is left unset, so expr_to_text composes the call from its name and arguments.
inline Expr call(std::string name, std::vector<Expr> args, bool distinct = false) {
  return Expr(FunctionCallExpr{std::move(name), std::move(args), distinct, std::nullopt});
}
inline Expr star() { return Expr(StarExpr{}); }

}  // namespace tessaryn::cypher::testing
