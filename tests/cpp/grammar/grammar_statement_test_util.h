// Test helpers for the statement, clause and pattern rules: pair trees printed as outlines in
// which expressions and names are shown by their text only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cypher/grammar/grammar.h"
#include "grammar/grammar_test_util.h"

namespace tessaryn::grammar::testing {

// Rules whose subtree is not of interest here: printed as "name 'text'".
inline bool outline_leaf(Rule r) {
  switch (r) {
    case Rule::expr:
    case Rule::bool_expr:
    case Rule::property_access:
    case Rule::ident:
    case Rule::symbolic_name:
    case Rule::backtick_ident:
    case Rule::property_key:
    case Rule::integer:
      return true;
    default:
      return false;
  }
}

inline void dump_outline(const Pair& p, std::string& out) { dump_text(p, out, outline_leaf); }

// Parses `text` from `start`: the top-level pairs as outlines, or "FAIL@offset line:col [...]".
inline std::string outline(Rule start, std::string_view text) {
  return parse_with(start, text, dump_outline);
}

// One outline expectation: what `outline(start, text)` must give.
struct OutlineCase {
  Rule start;
  std::string_view text;
  std::string_view want;
};

inline void check_outlines(const std::vector<OutlineCase>& cases) {
  for (const OutlineCase& c : cases) {
    EXPECT_EQ(outline(c.start, c.text), c.want)
        << rule_debug_name(c.start) << " on \"" << c.text << '"';
  }
}

// The rule names of a pair's children, separated by spaces.
inline std::string child_names(const Pair& p) {
  std::string out;
  for (Pair c : p.children()) {
    if (!out.empty()) out += ' ';
    out += c.name();
  }
  return out;
}

// Parses `text` as a whole statement and names, for each `single_stmt`, the form that it holds
// and that form's children: "form: child child", parts of a UNION joined by " | ". A failure
// gives "FAIL@offset line:col [...]".
inline std::string statement_forms(std::string_view text) {
  GrammarResult r = grammar_parse(Rule::statement, text);
  if (!r) return "FAIL@" + std::to_string(r.error().pos) + ' ' + dump_failure(r.error(), text);
  std::string out;
  Pair union_stmt = r->top()[0].child(0);
  for (Pair part : union_stmt.children()) {
    if (part.rule() != Rule::single_stmt) continue;
    if (!out.empty()) out += " | ";
    Pair form = part.child(0);
    out += std::string(form.name()) + ": " + child_names(form);
  }
  return out;
}

}  // namespace tessaryn::grammar::testing
