// Test helpers for the statement, clause and pattern rules: pair trees printed as outlines in
// which expressions and names are shown by their text only.
#pragma once

#include <string>
#include <string_view>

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

inline void dump_outline(const Pair& p, std::string& out) {
  out += p.name();
  if (!p.has_children() || outline_leaf(p.rule())) {
    out += " '" + std::string(p.text()) + "'";
    return;
  }
  out += '(';
  bool first = true;
  for (Pair c : p.children()) {
    if (!first) out += ' ';
    first = false;
    dump_outline(c, out);
  }
  out += ')';
}

// Parses `text` from `start`: the top-level pairs as outlines, or "FAIL@offset line:col [...]".
inline std::string outline(Rule start, std::string_view text) {
  GrammarResult r = grammar_parse(start, text);
  if (!r) return "FAIL@" + std::to_string(r.error().pos) + ' ' + dump_failure(r.error(), text);
  std::string out;
  for (Pair p : r->top()) {
    if (!out.empty()) out += ' ';
    dump_outline(p, out);
  }
  return out;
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
