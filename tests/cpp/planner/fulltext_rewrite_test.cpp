// The full-text rewrite: which text tests it recognises, the residual each lookup keeps, and the
// lookup on the right side of a correlated join.
#include <gtest/gtest.h>

#include <algorithm>

#include "ast/tree_builders.h"
#include "cypher/executor/mod.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/predicates.h"
#include "cypher/planner/rewrites.h"
#include "parser/expr_test_util.h"
#include "planner/planner_test_util.h"
#include "query_entry.h"
#include "storage/fts.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

Expr expr(const std::string& text) {
  auto e = build_expr(text);
  EXPECT_TRUE(e) << text;
  return e ? std::move(*e) : null_lit();
}

TEST(FullTextRewrite, TextTestsOnTheScannedVariable) {
  struct Case {
    const char* test;
    std::optional<FullTextMatch> match;
  };
  const Case cases[] = {
      {"d.title CONTAINS 'graph'", FullTextMatch{"title", lits("graph"), false, 0}},
      {"d.title STARTS WITH $p", FullTextMatch{"title", Expr(ParameterExpr{"p"}), false, 1}},
      {"d.title ENDS WITH a.name", FullTextMatch{"title", prop("a", "name"), false, 2}},
      // The lowered form searches for the argument of the right call; a toLower on the right
      // alone is the plain form's search text.
      {"toLower(d.title) CONTAINS toLower($q)",
       FullTextMatch{"title", Expr(ParameterExpr{"q"}), true, 0}},
      {"TOLOWER(d.body) STARTS WITH tolower('A')", FullTextMatch{"body", lits("A"), true, 1}},
      {"d.title CONTAINS toLower($q)", FullTextMatch{"title", expr("toLower($q)"), false, 0}},
      // Not a text test on d.
      {"toLower(d.title) CONTAINS $q", std::nullopt},
      {"'graph' CONTAINS d.title", std::nullopt},
      {"m.title CONTAINS 'graph'", std::nullopt},
      {"d.title = 'graph'", std::nullopt},
      {"toUpper(d.title) CONTAINS toUpper($q)", std::nullopt},
      // A search text that reads d is only known row by row.
      {"d.title CONTAINS d.subtitle", std::nullopt},
      {"toLower(d.title) ENDS WITH toLower(d.subtitle + 'x')", std::nullopt},
      {"d.title CONTAINS [x IN [d] | x.k][0]", std::nullopt},
  };
  // Printed, so that a failure shows what was recognised.
  auto text = [](const std::optional<FullTextMatch>& m) {
    if (!m) return std::string("none");
    return m->property + " " + expr_to_text(m->query) + (m->case_insensitive ? " ci " : " ") +
           std::to_string(m->mode);
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(match_text_predicate(expr(c.test), "d")), text(c.match)) << c.test;
  }
}

class FullTextPlanTest : public PlannerTest {
 protected:
  void SetUp() override {
    PlannerTest::SetUp();
    ASSERT_TRUE(create_fts_index(conn(), "Doc", "title", FulltextKind::Trigram));
  }
};

TEST_F(FullTextPlanTest, LookupsKeepTheTestTheyAnswer) {
  // Every conjunct stays, in its order and left-nested: the lookup only narrows candidates.
  PlanOp p =
      planned("MATCH (d:Doc) WHERE d.year > 2000 AND d.title STARTS WITH $p AND d.x = 1 RETURN d");
  ASSERT_EQ(spine(p), (std::vector<std::string>{"Project", "FullTextLookup"}));
  const auto& lookup = *p.as<ProjectOp>()->input->as<FullTextLookupOp>();
  EXPECT_EQ(lookup.label, "Doc");
  EXPECT_EQ(lookup.variable, "d");
  EXPECT_EQ(lookup.property, "title");
  EXPECT_EQ(lookup.mode, 1);
  EXPECT_TRUE(expr_eq(lookup.query, Expr(ParameterExpr{"p"})));
  ASSERT_TRUE(lookup.residual);
  EXPECT_TRUE(expr_eq(*lookup.residual, bin(bin(expr("d.year > 2000"), BinaryOperator::And,
                                                expr("d.title STARTS WITH $p")),
                                            BinaryOperator::And, expr("d.x = 1"))));
  // The joining ANDs are new; the conjuncts keep their own spans.
  EXPECT_EQ(lookup.residual->span, Span{});
  EXPECT_NE(lookup.residual->as<BinaryOpExpr>()->right->span, Span{});

  PlanOp single = planned("MATCH (d:Doc) WHERE d.title CONTAINS 'graph' RETURN d");
  const auto& only = *single.as<ProjectOp>()->input->as<FullTextLookupOp>();
  ASSERT_TRUE(only.residual);
  EXPECT_TRUE(expr_eq(*only.residual, expr("d.title CONTAINS 'graph'")));

  // Each branch of a disjunction keeps its own disjunct.
  PlanOp either =
      planned("MATCH (d:Doc) WHERE d.title CONTAINS 'a' OR d.title ENDS WITH 'z' RETURN d");
  const auto& branches = *either.as<ProjectOp>()->input->as<UnionOp>();
  EXPECT_FALSE(branches.all);
  ASSERT_EQ(branches.branches.size(), 2u);
  const char* disjuncts[] = {"d.title CONTAINS 'a'", "d.title ENDS WITH 'z'"};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& branch = *branches.branches[i].as<FullTextLookupOp>();
    EXPECT_EQ(branch.mode, i == 0 ? 0 : 2);
    ASSERT_TRUE(branch.residual);
    EXPECT_TRUE(expr_eq(*branch.residual, expr(disjuncts[i])));
  }

  // A literal that is no text makes the test Null for every node: the Filter stays.
  for (const char* test : {"d.title STARTS WITH 1", "toLower(d.title) CONTAINS toLower(true)",
                           "d.title CONTAINS 'a' OR d.title ENDS WITH 2.5"}) {
    PlanOp kept = planned(std::string("MATCH (d:Doc) WHERE ") + test + " RETURN d");
    EXPECT_EQ(spine(kept), (std::vector<std::string>{"Project", "Filter", "Scan"})) << test;
  }
}

TEST_F(FullTextPlanTest, TheLookupReplacesTheRightSideOfACorrelatedJoin) {
  auto filtered = [](std::string right_label, Expr predicate) {
    return PlanOp(FilterOp{std::move(predicate),
                           PlanOp(CorrelatedJoinOp{PlanOp(ScanOp{"A", "a"}),
                                                   PlanOp(ScanOp{right_label, "d"}), true})});
  };
  PlanOp root = filtered("Doc", expr("d.title CONTAINS a.name AND d.x = a.x"));
  rewrite_fulltext_lookups(conn(), root);
  const auto* join = root.as<CorrelatedJoinOp>();
  ASSERT_NE(join, nullptr);
  EXPECT_TRUE(join->check_rel_uniqueness);
  EXPECT_TRUE(join->left->is<ScanOp>());
  const auto* lookup = join->right->as<FullTextLookupOp>();
  ASSERT_NE(lookup, nullptr);
  EXPECT_TRUE(expr_eq(lookup->query, prop("a", "name")));
  EXPECT_TRUE(expr_eq(*lookup->residual, expr("d.title CONTAINS a.name AND d.x = a.x")));

  // No disjunction rule under a join, and an unlabelled scan is never replaced.
  for (PlanOp kept : {filtered("Doc", expr("d.title CONTAINS 'a' OR d.title ENDS WITH 'z'")),
                      filtered("", expr("d.title CONTAINS 'abc'"))}) {
    const PlanOp before = kept;
    rewrite_fulltext_lookups(conn(), kept);
    EXPECT_EQ(kept, before);
  }
}

// Whether any operator of the plan is a full-text lookup.
bool uses_lookup(const PlanOp& root) {
  if (root.is<FullTextLookupOp>()) return true;
  bool found = false;
  root.for_each_child([&found](const PlanOp& child) { found = found || uses_lookup(child); });
  return found;
}

// Over a corpus of mixed case and short texts, every text test answers through each kind of
// index exactly what it answers through the Filter alone.
TEST_F(PlannerTest, LookupsReturnTheRowsOfTheFilter) {
  // A capital sigma lowers by what stands around it: to a final sigma at a word's end.
  for (const char* title :
       {"Graph Databases", "graph theory", "GRAPHS", "a graph", "Ab", "ab", "xAb", "AB cd", "abab",
        "\xc3\x89"
        "clair graph",
        "b\"a\"c", "", "xΣb", "xΣ", "xΣ.b", "a..Σ", "ΣΣΣb", "abcς"}) {
    ASSERT_TRUE(create_node(conn(), {"Doc"}, {{"title", Value(title)}}));
  }
  ASSERT_TRUE(create_node(conn(), {"Doc"}, {{"title", Value(42)}}));
  ASSERT_TRUE(create_node(conn(), {"Doc"}, {}));
  ASSERT_TRUE(create_node(conn(), {"Other"}, {{"title", Value("graph")}}));

  const char* tests[] = {
      "d.title {} $q",
      "toLower(d.title) {} toLower($q)",
      "d.title {} $q OR d.title {} $r",
      "d.title {} $q AND d.title <> 'ab'",
  };
  const char* operators[] = {"CONTAINS", "STARTS WITH", "ENDS WITH"};
  // A search text that is no text makes the test Null for every node.
  const Value terms[] = {Value("graph"),
                         Value("Graph"),
                         Value("GRAPH"),
                         Value("ab"),
                         Value("Ab"),
                         Value("a"),
                         Value(""),
                         Value("aph"),
                         Value("b\"a"),
                         Value("\xc3\xa9"
                               "cl"),
                         Value("Σ"),
                         Value("..Σ"),
                         Value("xΣ."),
                         Value("ΣΣΣ"),
                         Value("ABCΣ"),
                         Value(42)};

  // The titles each query returns, sorted.
  auto titles = [&](const std::string& query, const Params& params, bool* looked_up) {
    auto statement = parse_query(query);
    EXPECT_TRUE(statement) << query;
    ExecutionContext ctx;
    SlotGuard<const Params> slot(current_params_slot(), &params);
    auto p = plan(conn(), *statement, ctx, &params);
    EXPECT_TRUE(p) << query;
    if (!p) return std::vector<Value>{};
    *looked_up = uses_lookup(*p);
    auto rows = execute_plan(conn(), *p, ctx);
    EXPECT_TRUE(rows) << query << ": " << rows.error().to_string();
    std::vector<Value> out;
    if (rows)
      for (const Row& row : *rows) out.push_back(*row.get("t"));
    std::sort(out.begin(), out.end(), [](const Value& a, const Value& b) {
      return a.as<std::string>() < b.as<std::string>();
    });
    return out;
  };

  const FulltextKind kinds[] = {FulltextKind::Trigram, FulltextKind::TrigramCi, FulltextKind::Word};
  for (const FulltextKind kind : kinds) {
    ASSERT_TRUE(create_fts_index(conn(), "Doc", "title", kind));
    bool any_lookup = false;
    for (const char* test : tests) {
      for (const char* op : operators) {
        const std::string where = fmt::format(fmt::runtime(test), op, "ENDS WITH");
        const std::string query = "MATCH (d:Doc) WHERE " + where + " RETURN d.title AS t";
        for (const Value& term : terms) {
          const Params params{{"q", term}, {"r", Value("s")}};
          const std::string label = query + " with " + term.debug_string() + " through " +
                                    std::string(fts_kind_text(kind));
          bool indexed = false;
          bool filtered = false;
          const std::vector<Value> through_index = titles(query, params, &indexed);
          ASSERT_TRUE(drop_fts_index(conn(), "Doc", "title"));
          EXPECT_EQ(through_index, titles(query, params, &filtered)) << label;
          EXPECT_FALSE(filtered) << label;
          ASSERT_TRUE(create_fts_index(conn(), "Doc", "title", kind));
          any_lookup = any_lookup || indexed;
        }
      }
    }
    EXPECT_EQ(any_lookup, kind != FulltextKind::Word);
    ASSERT_TRUE(drop_fts_index(conn(), "Doc", "title"));
  }
}

}  // namespace
}  // namespace tessaryn::cypher
