// The PEG runtime on small hand-made rules: modes, pairs, separator, look-ahead, records, memo.
#include <gtest/gtest.h>

#include "grammar/grammar_test_util.h"

namespace tessaryn::grammar {
namespace {

using namespace peg;

// Rule values serve as tags for the test rules below; their grammar meaning plays no part.
bool word(GrammarState& s) { return rule(s, Rule::symbolic_name, Kind::Atomic, many1(alpha_)); }
bool num(GrammarState& s) { return rule(s, Rule::integer, Kind::Atomic, many1(digit)); }
bool item(GrammarState& s) { return rule(s, Rule::literal, Kind::Normal, choice(word, num)); }
bool items(GrammarState& s) {
  return rule(s, Rule::expr_list, Kind::Normal, seq(item, many(seq(lit(","), item))));
}
bool word_run(GrammarState& s) { return rule(s, Rule::label_spec, Kind::Normal, many1(word)); }
bool silent_items(GrammarState& s) {
  return rule(s, Rule::atom_primary, Kind::Silent, seq(item, many(seq(lit(","), item))));
}
bool atomic_items(GrammarState& s) { return rule(s, Rule::ident_list, Kind::Atomic, items); }
bool compound_word(GrammarState& s) {
  return rule(s, Rule::string_literal, Kind::Compound, seq(word, lit("."), word));
}
bool atomic_with_compound(GrammarState& s) {
  return rule(s, Rule::ident, Kind::Atomic, seq(compound_word, item));
}
bool not_word(GrammarState& s) {
  return rule(s, Rule::plain_ident, Kind::Normal, seq(neg(word), any_char));
}
bool not_not_word(GrammarState& s) {
  return rule(s, Rule::backtick_ident, Kind::Normal, seq(neg(neg(word)), any_char));
}

std::string run(RuleFn fn, std::string_view text, bool memo = true) {
  GrammarState s(text, GrammarOptions{memo, kMaxRuleDepth});
  const bool ok = fn(s);
  std::string out;
  if (!ok) {
    ParseFailure f{FailureCause::Syntax, s.fail_pos, s.expected, s.unexpected};
    return "FAIL@" + std::to_string(f.pos) + ' ' + testing::dump_failure(f, text);
  }
  ParseTree tree(text, std::move(s.pairs));
  for (Pair p : tree.top()) {
    if (!out.empty()) out += ' ';
    testing::dump_pair(p, out);
  }
  return out + " @" + std::to_string(s.pos);
}

TEST(PegRuntime, PairsModesAndSeparator) {
  struct Case {
    RuleFn fn;
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      // Separator between elements and before each further pass; a failed pass gives it back.
      {items, "a , 1 ,",
       "expr_list[0,5](literal[0,1](symbolic_name[0,1]) "
       "literal[4,5](integer[4,5])) @5"},
      {items, "a // c\n, b  ",
       "expr_list[0,10](literal[0,1](symbolic_name[0,1]) "
       "literal[9,10](symbolic_name[9,10])) @10"},
      // e+ reads as e e*: the separator after a single match stays consumed.
      {word_run, "a  ", "label_spec[0,3](symbolic_name[0,1]) @3"},
      {word_run, "a b  ", "label_spec[0,3](symbolic_name[0,1] symbolic_name[2,3]) @3"},
      {word_run, "a b c ",
       "label_spec[0,5](symbolic_name[0,1] symbolic_name[2,3] "
       "symbolic_name[4,5]) @5"},
      // A silent rule leaves its children's pairs in its place.
      {silent_items, "a,b", "literal[0,1](symbolic_name[0,1]) literal[2,3](symbolic_name[2,3]) @3"},
      // An atomic rule skips nothing inside and makes no pairs below itself.
      {atomic_items, "a,b", "ident_list[0,3] @3"},
      {atomic_items, "a, b", "ident_list[0,1] @1"},
      // A compound rule makes pairs even inside an atomic rule, but skips nothing.
      {atomic_with_compound, "ab.cd7",
       "ident[0,6](string_literal[0,5](symbolic_name[0,2] "
       "symbolic_name[3,5])) @6"},
      {atomic_with_compound, "ab. cd", "FAIL@3 1:4 [symbolic_name]"},
      {not_word, "1", "plain_ident[0,1] @1"},
      {not_not_word, "a", "backtick_ident[0,1] @1"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.fn, c.text), c.want) << c.text;
}

TEST(PegRuntime, FailureRecords) {
  struct Case {
    RuleFn fn;
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      // Two alternatives fail at the rule's own position: the rule replaces them.
      {item, "", "FAIL@0 1:1 [literal]"},
      // A negative look-ahead records a rule that matched into the unexpected list; as the only
      // record made at its position it stands for the failed rule around it.
      {not_word, "ab", "FAIL@0 1:1 [] ![symbolic_name]"},
      // Nested negation restores the normal way of recording, with no pairs.
      {not_not_word, "1", "FAIL@0 1:1 [symbolic_name]"},
      // A failure deeper inside a compound rule is reported where it happened.
      {compound_word, "ab.", "FAIL@3 1:4 [symbolic_name]"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.fn, c.text), c.want) << c.text;

  // Unexpected entries: a rule that succeeds inside a negative look-ahead where nothing further
  // failed. The state is inspected directly, since the enclosing rule fails at position 0.
  GrammarState s("ab");
  EXPECT_FALSE(neg(word)(s));
  EXPECT_EQ(s.unexpected, std::vector<Rule>{Rule::symbolic_name});
  EXPECT_TRUE(s.expected.empty());
}

TEST(PegRuntime, OneRecordStandsForItsRule) {
  // items fails at offset 2 where only `item` was tried after the comma: but the comma pass
  // is optional, so items succeeds; its records stay for the caller.
  GrammarState s("a,!");
  EXPECT_TRUE(items(s));
  EXPECT_EQ(s.pos, 1u);
  EXPECT_EQ(s.fail_pos, 2u);
  EXPECT_EQ(s.expected, std::vector<Rule>{Rule::literal});
}

TEST(PegRuntime, DepthGuardTripsAndSticks) {
  GrammarState s("aaaa", GrammarOptions{true, 3});
  // items -> item -> word: three frames fit; a fourth does not.
  EXPECT_TRUE(items(s));
  EXPECT_FALSE(s.too_deep);
  GrammarState t("aaaa", GrammarOptions{true, 2});
  EXPECT_FALSE(items(t));
  EXPECT_TRUE(t.too_deep);
  EXPECT_FALSE(word(t));  // once tripped, every rule fails
}

}  // namespace
}  // namespace tessaryn::grammar
