// Builds expressions from text through the grammar, and prints tree shapes for comparisons.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/expr_text.h"
#include "cypher/grammar/grammar.h"
#include "cypher/parser/expr.h"
#include "cypher/parser/expr_guard.h"

namespace tessaryn::cypher::testing {

using Relabel = std::vector<std::pair<grammar::Rule, grammar::Rule>>;

// Builds `text` as an expression. Each (from, to) of `relabel` gives the first pair of rule
// `from` below the top pair the rule `to` first: a way to reach shapes that the grammar does not
// produce.
inline Result<Expr> build_expr(const std::string& text, const Relabel& relabel = {}) {
  expr_depth_slot() = 0;
  auto parsed = grammar::grammar_parse(grammar::Rule::expr, text);
  if (!parsed) {
    ADD_FAILURE() << "grammar refused: " << text;
    return tl::make_unexpected(QueryError::syntax_error("grammar refused"));
  }
  std::vector<grammar::PairRecord> records = parsed->records();
  for (const auto& [from, to] : relabel) {
    for (size_t i = 1; i < records.size(); ++i) {  // never the top pair itself
      if (records[i].rule == from) {
        records[i].rule = to;
        break;
      }
    }
  }
  grammar::ParseTree tree(text, std::move(records));
  grammar::Pair top = *tree.top().begin();
  EXPECT_EQ(top.end(), text.size()) << "grammar stopped early in: " << text;
  return parse_expr(top);
}

// Whether the grammar takes the whole text as an expression (rules still being built fail).
inline bool grammar_has(const std::string& text) {
  auto tree = grammar::grammar_parse(grammar::Rule::expr, text);
  return tree && (*tree->top().begin()).end() == text.size();
}

// Binary operators and wrappers as Name(children); everything else as its expression text.
inline std::string shape(const Expr& e) {
  static const char* kNames[] = {
      "Eq",       "Neq",      "Lt",         "Gt", "Lte", "Gte", "And", "Or",  "Xor", "StartsWith",
      "EndsWith", "Contains", "RegexMatch", "In", "Add", "Sub", "Mul", "Div", "Mod", "Pow"};
  if (auto* b = e.as<BinaryOpExpr>())
    return std::string(kNames[static_cast<int>(b->op)]) + "(" + shape(*b->left) + ", " +
           shape(*b->right) + ")";
  if (auto* n = e.as<NotExpr>()) return "Not(" + shape(*n->expr) + ")";
  if (auto* n = e.as<IsNullExpr>()) return "IsNull(" + shape(*n->expr) + ")";
  if (auto* n = e.as<IsNotNullExpr>()) return "IsNotNull(" + shape(*n->expr) + ")";
  if (auto* d = e.as<DotAccessExpr>()) return "Dot(" + shape(*d->expr) + ", " + d->key + ")";
  if (auto* i = e.as<IndexExpr>())
    return "Index(" + shape(*i->expr) + ", " + shape(*i->index) + ")";
  if (auto* p = e.as<PropertyExpr>()) return "Prop(" + p->variable + ", " + p->key + ")";
  return expr_to_text(e);
}

inline std::string shape_of(const std::string& text) {
  auto e = build_expr(text);
  if (!e) return "error: " + e.error().to_string();
  return shape(*e);
}

inline std::string error_of(const std::string& text, const Relabel& relabel = {}) {
  auto e = build_expr(text, relabel);
  if (e) return "no error";
  return e.error().to_string();
}

}  // namespace tessaryn::cypher::testing
