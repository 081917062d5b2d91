// Builds statements from text through the grammar, for tests of the statement builders.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cypher/grammar/grammar.h"
#include "cypher/parser/expr_guard.h"
#include "cypher/parser/statement.h"

namespace tessaryn::cypher::testing {

// The first statement of `text`, or nothing when the grammar does not take the text (callers
// fail then). Errors of the builders come back as errors.
// Each (from, to) of `relabel` gives the first pair of rule `from` the rule `to` before building: a
// way to build shapes that the grammar does not produce.
inline std::optional<Result<Statement>> try_build_stmt(
    const std::string& text,
    const std::vector<std::pair<grammar::Rule, grammar::Rule>>& relabel = {}) {
  expr_depth_slot() = 0;
  auto parsed = grammar::grammar_parse(grammar::Rule::statement, text);
  if (!parsed) return std::nullopt;
  std::vector<grammar::PairRecord> records = parsed->records();
  for (const auto& [from, to] : relabel) {
    for (auto& r : records) {
      if (r.rule == from) {
        r.rule = to;
        break;
      }
    }
  }
  auto tree = std::make_unique<grammar::ParseTree>(text, std::move(records));
  for (grammar::Pair top : tree->top()) {
    for (grammar::Pair u : top.children()) {
      if (u.rule() != grammar::Rule::union_stmt) continue;
      for (grammar::Pair single : u.children()) {
        if (single.rule() == grammar::Rule::single_stmt) return parse_single_stmt(single.child(0));
      }
    }
  }
  return std::nullopt;
}

#define BUILD_STMT(var, text)                                                  \
  auto var##_opt = ::tessaryn::cypher::testing::try_build_stmt(text);          \
  ASSERT_TRUE(var##_opt) << "grammar does not take: " << (text);               \
  ASSERT_TRUE(*var##_opt) << (text) << ": " << var##_opt->error().to_string(); \
  Statement& var = **var##_opt

template <class T>
T& as(Statement& s) {
  T* p = std::get_if<T>(&s);
  if (p == nullptr) throw std::runtime_error("statement of another kind");
  return *p;
}

}  // namespace tessaryn::cypher::testing
