// Pattern rules: arrows and their order, relationship details, node patterns, named and shortest
// paths, and what is left unconsumed.
#include <gtest/gtest.h>

#include "grammar/grammar_statement_test_util.h"

namespace tessaryn::grammar {
namespace {

using testing::outline;
using testing::parse_dump;

using Case = testing::OutlineCase;
// Checks the pattern rules by parsing short texts from a chosen start rule and comparing a printed
// form of the tree with a literal. Most tables go through check_cases, which takes a start rule, a
// text and the expected outline; in an outline a pair without children shows its text in quotes.
// parse_dump serves where offsets matter, and grammar_parse is called directly where a text must
// fail or a single pair is inspected. A start rule here need not read the whole text, so a match
// may stop early, and several tests pin where it stops.
constexpr auto check_cases = testing::check_outlines;

TEST(GrammarPatternTest, ArrowsTriedInListedOrder) {
  // The two nodes are the same in every case, so only the relationship varies:
  // arrow("rel_right_bare '-->'") gives the whole outline expected for (a)-->(b).
  auto arrow = [](std::string_view name) {
    return "pattern(node_pattern(ident 'a') rel_pattern(" + std::string(name) +
           ") node_pattern(ident 'b'))";
  };
  struct ArrowCase {
    std::string_view text;
    std::string want;
  };
  // An arrow has to win over a shorter one that it begins with. If <-- were taken for (a)<-->(b),
  // the > would be left where the node pattern must start and the step would be lost. Brackets
  // that hold nothing or only a blank still give a rel_detail pair, with empty text.
  const std::vector<ArrowCase> cases = {
      {"(a)-->(b)", arrow("rel_right_bare '-->'")},
      {"(a)<--(b)", arrow("rel_left_bare '<--'")},
      {"(a)<-->(b)", arrow("rel_both_bare '<-->'")},
      {"(a)--(b)", arrow("rel_undirected_bare '--'")},
      {"(a)-[r]->(b)", arrow("rel_right(rel_detail(ident 'r'))")},
      {"(a)<-[r]-(b)", arrow("rel_left(rel_detail(ident 'r'))")},
      {"(a)-[r]-(b)", arrow("rel_undirected(rel_detail(ident 'r'))")},
      {"(a)<-[r]->(b)", arrow("rel_both(rel_detail(ident 'r'))")},
      {"(a)-[]->(b)", arrow("rel_right(rel_detail '')")},
      {"(a)<-[ ]-(b)", arrow("rel_left(rel_detail '')")},
  };
  for (const ArrowCase& c : cases) EXPECT_EQ(outline(Rule::pattern, c.text), c.want) << c.text;
}

TEST(GrammarPatternTest, ArrowThatCannotBeCompletedEndsThePattern) {
  // Each matches only "(a)": a chosen arrow whose node pattern fails gives the step up whole,
  // and no other arrow is tried.
  for (std::string_view text : {"(a)--->(b)", "(a)<--->(b)", "(a)- ->(b)", "(a)->(b)", "(a)<-(b)",
                                "(a)-->", "(a)-[r]->", "(a)-[r] ->(b)"}) {
    // In (a)--->(b) only -- fits at offset 3, which leaves ->(b) where a node must start; in
    // (a)->(b) no arrow fits at all. Either way the rule succeeds, and the end offset 3 shows that
    // no part of the arrow was kept.
    EXPECT_EQ(parse_dump(Rule::pattern, text), "pattern[0,3](node_pattern[0,3](ident[1,2]))")
        << text;
  }
}

TEST(GrammarPatternTest, RelationshipDetails) {
  // Types are listed as bare names, so one after | prints the same with or without its own colon.
  // The texts *..3 and *3.. give equal outlines, because int_range shows only its children once it
  // has some; the next test separates them by text.
  check_cases({
      {Rule::rel_pattern, "-[ r : KNOWS | :LIKES | WORKS_AT * 1 .. 3 ]->",
       "rel_pattern(rel_right(rel_detail(ident 'r' rel_type_spec(symbolic_name 'KNOWS' "
       "symbolic_name 'LIKES' symbolic_name 'WORKS_AT') var_length(int_range(integer '1' "
       "integer '3')))))"},
      {Rule::rel_pattern, "-[*]->", "rel_pattern(rel_right(rel_detail(var_length '*')))"},
      {Rule::rel_pattern, "-[*3]->",
       "rel_pattern(rel_right(rel_detail(var_length(fixed_length(integer '3')))))"},
      {Rule::rel_pattern, "-[*1..3]->",
       "rel_pattern(rel_right(rel_detail(var_length(int_range(integer '1' integer '3')))))"},
      {Rule::rel_pattern, "-[*..3]->",
       "rel_pattern(rel_right(rel_detail(var_length(int_range(integer '3')))))"},
      {Rule::rel_pattern, "-[*3..]->",
       "rel_pattern(rel_right(rel_detail(var_length(int_range(integer '3')))))"},
      {Rule::rel_pattern, "-[*..]->",
       "rel_pattern(rel_right(rel_detail(var_length(int_range '..'))))"},
      {Rule::rel_pattern, "-[:A|B]->",
       "rel_pattern(rel_right(rel_detail(rel_type_spec(symbolic_name 'A' symbolic_name 'B'))))"},
      {Rule::rel_pattern, "-[:A|:B]->",
       "rel_pattern(rel_right(rel_detail(rel_type_spec(symbolic_name 'A' symbolic_name 'B'))))"},
      // Without a colon the name is the variable, not a type.
      {Rule::rel_pattern, "-[KNOWS]->", "rel_pattern(rel_right(rel_detail(ident 'KNOWS')))"},
      // A map after the length belongs to var_length, one before the "*" to rel_detail.
      {Rule::rel_pattern, "-[*2 {w: 1}]->",
       "rel_pattern(rel_right(rel_detail(var_length(fixed_length(integer '2') "
       "property_map(property_pair(property_key 'w' expr '1'))))))"},
      {Rule::rel_pattern, "-[{w: 1} *2]->",
       "rel_pattern(rel_right(rel_detail(property_map(property_pair(property_key 'w' expr '1')) "
       "var_length(fixed_length(integer '2')))))"},
      {Rule::rel_pattern, "-[r:T {a: 1} *2 {b: 2}]->",
       "rel_pattern(rel_right(rel_detail(ident 'r' rel_type_spec(symbolic_name 'T') "
       "property_map(property_pair(property_key 'a' expr '1')) var_length(fixed_length(integer "
       "'2') property_map(property_pair(property_key 'b' expr '2'))))))"},
      {Rule::rel_pattern, "<-[:T*2]-",
       "rel_pattern(rel_left(rel_detail(rel_type_spec(symbolic_name 'T') "
       "var_length(fixed_length(integer '2')))))"},
  });
}

TEST(GrammarPatternTest, RangeTextsTellTheBoundsApart) {
  // A single bound is lower or upper by whether the range text begins with "..".
  struct RangeCase {
    std::string_view text;
    // The exact text of the int_range pair, inner blanks included. With no upper bound, the blanks
    // skipped while looking for one stay in, so *2.. before a blank gives "2.. ".
    std::string_view range;
  };
  for (const RangeCase& c : std::vector<RangeCase>{{"-[*1..3]->", "1..3"},
                                                   {"-[*..3]->", "..3"},
                                                   {"-[*3..]->", "3.."},
                                                   {"-[*..]->", ".."},
                                                   {"-[* 2 .. 5 ]->", "2 .. 5"},
                                                   {"-[*2.. ]->", "2.. "}}) {
    GrammarResult r = grammar_parse(Rule::rel_pattern, c.text);
    // The result holds a tree only on success, so the test has to stop here before the dereference
    // below.
    ASSERT_TRUE(r) << c.text;
    // The path is rel_pattern, rel_right, rel_detail, var_length. The last step is child 0 only
    // because these texts put no variable, type or map before the *; a new case with one would
    // stop at the rule check below.
    Pair var_length = r->top()[0].child(0).child(0).child(0);
    ASSERT_EQ(var_length.rule(), Rule::var_length) << c.text;
    EXPECT_EQ(var_length.child(0).rule(), Rule::int_range) << c.text;
    EXPECT_EQ(var_length.child(0).text(), c.range) << c.text;
  }
}

TEST(GrammarPatternTest, RelationshipsThatDoNotMatch) {
  // A bound is a plain decimal integer, so a sign, 0x2 and a parameter fail. A variable cannot
  // follow the length, a | needs a type after it, backticks are refused around a type, and no
  // blank may part the - from the [.
  for (std::string_view text : {"-[*1..2 r]->", "-[*-1]->", "-[*0x2]->", "-[*$n]->", "-[:A|]->",
                                "-[r::T]->", "-[r:`T`]->", "- [r]->", "->", "<-"}) {
    EXPECT_FALSE(grammar_parse(Rule::rel_pattern, text)) << text;
  }
}

TEST(GrammarPatternTest, NodePatterns) {
  // A node with nothing inside prints as a leaf with its whole text. In expr ''x'' the outer
  // quotes are the outline's and the inner ones belong to the string literal.
  check_cases({
      {Rule::node_pattern, "()", "node_pattern '()'"},
      {Rule::node_pattern, "( )", "node_pattern '( )'"},
      {Rule::node_pattern, "(:Person:Admin)",
       "node_pattern(label_spec(symbolic_name 'Person' symbolic_name 'Admin'))"},
      {Rule::node_pattern, "(n: Person)",
       "node_pattern(ident 'n' label_spec(symbolic_name 'Person'))"},
      {Rule::node_pattern, "(n : A : B)",
       "node_pattern(ident 'n' label_spec(symbolic_name 'A' symbolic_name 'B'))"},
      // Reserved words are labels, but no node variables.
      {Rule::node_pattern, "(n:MATCH)",
       "node_pattern(ident 'n' label_spec(symbolic_name 'MATCH'))"},
      {Rule::node_pattern, "(Person)", "node_pattern(ident 'Person')"},
      {Rule::node_pattern, "(n:A :B {a: 1, b: 'x'})",
       "node_pattern(ident 'n' label_spec(symbolic_name 'A' symbolic_name 'B') "
       "property_map(property_pair(property_key 'a' expr '1') property_pair(property_key 'b' "
       "expr ''x'')))"},
      {Rule::node_pattern, "({`a b`: 1})",
       "node_pattern(property_map(property_pair(property_key '`a b`' expr '1')))"},
      {Rule::node_pattern, "(`my node`)", "node_pattern(ident '`my node`')"},
  });
  // Labels come before the map, not after it. The map needs at least one entry, a colon in each
  // entry and no trailing comma, and a parameter cannot take its place. Backticks, accepted around
  // a variable, are refused around a label.
  for (std::string_view text : {"(match)", "(n:Person:)", "(n:`Person`)", "(n", "(n {})", "(n $p)",
                                "(n:A n)", "(n {a: 1,})", "({name: 'x'}:Person)", "(n {a 1})"}) {
    EXPECT_FALSE(grammar_parse(Rule::node_pattern, text)) << text;
  }
}

TEST(GrammarPatternTest, LabelSpecNeedsAColonBeforeEveryLabel) {
  check_cases({
      {Rule::label_spec, ":A :B", "label_spec(symbolic_name 'A' symbolic_name 'B')"},
      {Rule::label_spec, ": A", "label_spec(symbolic_name 'A')"},
      // A single label runs on over what follows it.
      {Rule::label_spec, ":A B", "label_spec(symbolic_name 'A')"},
  });
  // The blanks after the first label are skipped in search of another colon and stay in the span,
  // which therefore ends at 4, just before the x.
  EXPECT_EQ(parse_dump(Rule::label_spec, ":A  x"), "label_spec[0,4](symbolic_name[1,2])");
  // After a second label the blanks of a failed search are given back, so the span ends at 5,
  // right after B, and not at 6.
  EXPECT_EQ(parse_dump(Rule::label_spec, ":A :B x"),
            "label_spec[0,5](symbolic_name[1,2] symbolic_name[4,5])");
}

TEST(GrammarPatternTest, PathPatternsAndShortestPaths) {
  // The function keyword is read in either letter case and may stand apart from its bracket, while
  // the variable keeps the case it was written in.
  check_cases({
      {Rule::pattern_item, "p=(a)",
       "pattern_item(path_pattern(ident 'p' pattern(node_pattern(ident 'a'))))"},
      {Rule::pattern_item, "p = shortestPath((a)-[*]-(b))",
       "pattern_item(path_pattern(ident 'p' shortest_path_fn(pattern(node_pattern(ident 'a') "
       "rel_pattern(rel_undirected(rel_detail(var_length '*'))) node_pattern(ident 'b')))))"},
      {Rule::pattern_item, "P = SHORTESTPATH ((a)-->(b))",
       "pattern_item(path_pattern(ident 'P' shortest_path_fn(pattern(node_pattern(ident 'a') "
       "rel_pattern(rel_right_bare '-->') node_pattern(ident 'b')))))"},
      {Rule::pattern_item, "p = allShortestPaths((a)-[:T*..5]-(b))",
       "pattern_item(path_pattern(ident 'p' all_shortest_paths_fn(pattern(node_pattern(ident "
       "'a') rel_pattern(rel_undirected(rel_detail(rel_type_spec(symbolic_name 'T') "
       "var_length(int_range(integer '5'))))) node_pattern(ident 'b')))))"},
      {Rule::pattern_list, "(a), (b)-->(c)",
       "pattern_list(pattern_item(pattern(node_pattern(ident 'a'))) "
       "pattern_item(pattern(node_pattern(ident 'b') rel_pattern(rel_right_bare '-->') "
       "node_pattern(ident 'c'))))"},
  });
  // A shortest path needs a variable and = in front, its own brackets, and a single pattern inside
  // them.
  for (std::string_view text : {"shortestPath((a)-->(b))", "p = shortestPath((a)-->(b), (c))",
                                "p = shortestPath (a)-->(b)", "p (a)"}) {
    EXPECT_FALSE(grammar_parse(Rule::pattern_item, text)) << text;
  }
}

TEST(GrammarPatternTest, SpansOverSkippedText) {
  // A single node or item runs on over the whitespace after it; with a relationship the
  // pattern ends at its last ")".
  EXPECT_EQ(parse_dump(Rule::pattern, "(a)  "), "pattern[0,5](node_pattern[0,3](ident[1,2]))");
  // The text has ten characters, but the blank at offset 9 is given back when no further
  // relationship follows it.
  EXPECT_EQ(parse_dump(Rule::pattern, "(a)-->(b) "),
            "pattern[0,9](node_pattern[0,3](ident[1,2]) rel_pattern[3,6](rel_right_bare[3,6]) "
            "node_pattern[6,9](ident[7,8]))");
  // The comma at offset 4 is dropped because no item follows it. The blank at 3 was already read
  // inside the pattern, so the pattern, the item and the list all end at 4.
  EXPECT_EQ(parse_dump(Rule::pattern_list, "(a) , "),
            "pattern_list[0,4](pattern_item[0,4](pattern[0,4](node_pattern[0,3](ident[1,2]))))");
  // Comments and line breaks between the steps are skipped like blanks.
  EXPECT_EQ(outline(Rule::pattern, "(a) // c\n-->(b)"),
            "pattern(node_pattern(ident 'a') rel_pattern(rel_right_bare '-->') "
            "node_pattern(ident 'b'))");
  // var_length without a property map runs on; rel_detail over what follows its last part.
  EXPECT_EQ(parse_dump(Rule::rel_pattern, "-[r *2 ]->"),
            "rel_pattern[0,10](rel_right[0,10](rel_detail[2,7](ident[2,3] var_length[4,7]("
            "fixed_length[5,6](integer[5,6])))))");
}

TEST(GrammarPatternTest, FailureReportsInsidePatterns) {
  // The furthest position lies inside the dropped relationship step.
  EXPECT_EQ(parse_dump(Rule::pattern_list, "(a)-[r:]->(b)"),
            "pattern_list[0,3](pattern_item[0,3](pattern[0,3](node_pattern[0,3](ident[1,2]))))");
  // Offset 4 is the ] right after the colon. Offsets count from 0 but line and column from 1,
  // hence 1:5.
  EXPECT_EQ(parse_dump(Rule::rel_pattern, "-[r:]->"), "FAIL@4 1:5 [symbolic_name]");
  // The x stands at offset 5. A closing bracket would fit there too, but the report names rules
  // and not literal characters.
  EXPECT_EQ(parse_dump(Rule::node_pattern, "(n:A x)"), "FAIL@5 1:6 [property_map]");
}

}  // namespace
}  // namespace tessaryn::grammar
