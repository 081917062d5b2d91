// Test helpers for the grammar: parse with a start rule and print pairs or failures as text.
#pragma once

#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/grammar/grammar.h"

namespace tessaryn::grammar::testing {

// Prints the children of `p` with `print`, as "(child child)".
template <typename Print>
void dump_children(const Pair& p, std::string& out, Print print) {
  out += '(';
  bool first = true;
  for (Pair c : p.children()) {
    if (!first) out += ' ';
    first = false;
    print(c, out);
  }
  out += ')';
}

// "rule[start,end]" for a leaf, "rule[start,end](child child)" otherwise.
inline void dump_pair(const Pair& p, std::string& out) {
  out += p.name();
  out += '[' + std::to_string(p.start()) + ',' + std::to_string(p.end()) + ']';
  if (p.has_children()) dump_children(p, out, dump_pair);
}

// "name 'text'" for a leaf, "name(child child)" otherwise: spans shown as texts. Pairs whose
// rule `leaf` accepts print as leaves too, hiding subtrees that are not of interest.
inline void dump_text(const Pair& p, std::string& out, bool (*leaf)(Rule) = nullptr) {
  out += p.name();
  if (!p.has_children() || (leaf && leaf(p.rule()))) {
    out += " '" + std::string(p.text()) + "'";
    return;
  }
  dump_children(p, out, [leaf](const Pair& c, std::string& o) { dump_text(c, o, leaf); });
}

// Like dump_text, but a pair with one child prints as "name>child": chains of wrapper
// rules stay short.
inline void dump_compact(const Pair& p, std::string& out) {
  out += p.name();
  if (!p.has_children()) {
    out += " '" + std::string(p.text()) + "'";
    return;
  }
  if (p.child_count() == 1) {
    out += '>';
    dump_compact(p.child(0), out);
    return;
  }
  dump_children(p, out, dump_compact);
}

// "[rule rule]"
inline std::string rule_list(const std::vector<Rule>& rules) {
  std::string out = "[";
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i) out += ' ';
    out += rule_debug_name(rules[i]);
  }
  return out + ']';
}

// The failure as "line:col [rule rule] ![unexpected]" (the last part only when not empty),
// "too deep" or "too long".
inline std::string dump_failure(const ParseFailure& f, std::string_view text) {
  if (f.cause == FailureCause::TooDeep) return "too deep";
  if (f.cause == FailureCause::TooLong) return "too long";
  LineCol lc = f.line_col(text);
  std::string out =
      std::to_string(lc.line) + ':' + std::to_string(lc.column) + ' ' + rule_list(f.expected);
  if (!f.unexpected.empty()) out += " !" + rule_list(f.unexpected);
  return out;
}

enum class Dump { Offsets, Texts, Compact };

// Parses `text` from `start` and prints each top-level pair with `print`, separated by spaces,
// or gives "FAIL@offset " followed by dump_failure.
template <typename Print>
std::string parse_with(Rule start, std::string_view text, Print print,
                       const GrammarOptions& options = {}) {
  GrammarResult r = grammar_parse(start, text, options);
  if (!r) return "FAIL@" + std::to_string(r.error().pos) + ' ' + dump_failure(r.error(), text);
  std::string out;
  bool first = true;
  for (Pair p : r->top()) {
    if (!first) out += ' ';
    first = false;
    print(p, out);
  }
  return out;
}

// parse_with one of the three printers: offsets (dump_pair), texts or compact texts.
inline std::string parse_dump(Rule start, std::string_view text, Dump how = Dump::Offsets,
                              const GrammarOptions& options = {}) {
  return parse_with(
      start, text,
      [how](const Pair& p, std::string& out) {
        switch (how) {
          case Dump::Offsets:
            dump_pair(p, out);
            break;
          case Dump::Texts:
            dump_text(p, out);
            break;
          case Dump::Compact:
            dump_compact(p, out);
            break;
        }
      },
      options);
}

// Like parse_dump with texts instead of offsets.
inline std::string parse_texts(Rule start, std::string_view text) {
  return parse_dump(start, text, Dump::Texts);
}

// Like parse_dump with compact texts (see dump_compact).
inline std::string parse_compact(Rule start, std::string_view text) {
  return parse_dump(start, text, Dump::Compact);
}

// Calls `check(text)` on `count` texts of 1 to `max_tokens` tokens picked at random (with a
// fixed seed, so runs repeat), stopping early once five checks have returned false.
template <class Check>
void for_random_texts(std::span<const std::string_view> tokens, int count, int max_tokens,
                      Check check) {
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
  std::uniform_int_distribution<int> length(1, max_tokens);
  int failed = 0;
  for (int i = 0; i < count && failed < 5; ++i) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += tokens[pick(rng)];
    if (!check(text)) ++failed;
  }
}

}  // namespace tessaryn::grammar::testing
