// CREATE pattern planning: the operators of each pattern in creation order, anonymous names,
// edge direction, nodes reused through the bound set, and the patterns it refuses.
#include "cypher/planner/create_pattern.h"

#include <gtest/gtest.h>

#include "cypher/parser/mod.h"

namespace tessaryn::cypher {
namespace {

// The patterns of `CREATE <text>`.
std::vector<Pattern> create_patterns(const std::string& text) {
  auto statement = parse_query("CREATE " + text);
  EXPECT_TRUE(statement.has_value()) << text;
  return statement->as<CreateStatement>()->patterns;
}

// One line per operator: "node:L1:L2 name {keys}" or "edge src-TYPE->dst name {keys}".
std::vector<std::string> describe(const std::vector<PlanOp>& ops) {
  std::vector<std::string> out;
  auto keys = [](const PropertyExprMap& properties) {
    std::string s = "{";
    for (const auto& [key, value] : properties.entries) s += (s.size() > 1 ? "," : "") + key;
    return s + "}";
  };
  for (const PlanOp& op : ops) {
    if (const auto* node = op.as<CreateNodeOp>()) {
      std::string line = "node";
      for (const std::string& label : node->labels) line += ":" + label;
      out.push_back(line + " " + node->variable.value_or("_") + " " + keys(node->properties));
    } else {
      const auto& edge = *op.as<CreateEdgeOp>();
      out.push_back("edge " + edge.src + "-" + edge.rel_type + "->" + edge.dst + " " +
                    edge.variable.value_or("_") + " " + keys(edge.properties));
    }
  }
  return out;
}

TEST(CreatePatterns, NodesComeBeforeTheEdgesThatJoinThem) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"(a:Person {name: 'Ann'})", {"node:Person a {name}"}},
      {"(:X)-[:R]->(:Y)",
       {"node:X __anon_1 {}", "node:Y __anon_2 {}", "edge __anon_1-R->__anon_2 _ {}"}},
      {"(a)<-[r:R {w: 1}]-(b)", {"node a {}", "node b {}", "edge b-R->a r {w}"}},
      {"(a)-[:R]->(b)-[:S]->(c)",
       {"node a {}", "node b {}", "edge a-R->b _ {}", "node c {}", "edge b-S->c _ {}"}},
      // The patterns of one statement share the bound set: the second (a) reuses the first.
      {"(a), (a)-[:R]->()", {"node a {}", "node __anon_1 {}", "edge a-R->__anon_1 _ {}"}},
  };
  for (const auto& [text, expected] : cases) {
    CreateBindings bindings;
    auto ops = plan_create_operators(create_patterns(text), bindings, ScopeSet{});
    ASSERT_TRUE(ops.has_value()) << text << ": " << ops.error().to_string();
    EXPECT_EQ(describe(*ops), expected) << text;
  }

  // The counter runs on from where the statement left it; named nodes join the bound set.
  CreateBindings bindings{{"x"}, 4};
  auto ops = plan_create_operators(create_patterns("(x)-[:R]->(), (y)"), bindings, ScopeSet{});
  ASSERT_TRUE(ops.has_value());
  EXPECT_EQ(describe(*ops),
            (std::vector<std::string>{"node __anon_5 {}", "edge x-R->__anon_5 _ {}", "node y {}"}));
  EXPECT_EQ(bindings.anon_counter, 5u);
  EXPECT_EQ(bindings.bound, (ScopeSet{"x", "y"}));
}

TEST(CreatePatterns, ABoundNodeIsReusedOnlyWithoutLabelsOrProperties) {
  const std::string already_bound =
      "SyntaxError(VariableAlreadyBound) at parse: variable `a` already bound";
  struct Case {
    const char* text;
    ScopeSet created;  // the CREATE bound set before the pattern
    ScopeSet scope;    // bound by earlier clauses
    std::vector<std::string> ops;
    std::string error;
  };
  const Case cases[] = {
      // Created earlier in the statement: no operator.
      {"(a)-[:R]->(b)", {"a"}, {}, {"node b {}", "edge a-R->b _ {}"}, ""},
      // Bound by a MATCH: a CreateNode that creates nothing where the row binds a.
      {"(a)-[:R]->(b)", {}, {"a"}, {"node a {}", "node b {}", "edge a-R->b _ {}"}, ""},
      // Labels or properties on a bound node could not be applied: refused, either way.
      {"(a:L)-[:R]->(b)", {"a"}, {}, {}, already_bound},
      {"(a {x: 1})-[:R]->(b)", {"a"}, {}, {}, already_bound},
      {"(a:New {x: 1})-[:R]->(b)", {}, {"a"}, {}, already_bound},
      {"(b)-[:R]->(a {x: 1})", {}, {"a"}, {}, already_bound},
  };
  for (const Case& c : cases) {
    CreateBindings bindings{c.created, 0};
    auto ops = plan_create_operators(create_patterns(c.text), bindings, c.scope);
    if (c.error.empty()) {
      ASSERT_TRUE(ops.has_value()) << c.text << ": " << ops.error().to_string();
      EXPECT_EQ(describe(*ops), c.ops) << c.text;
    } else {
      ASSERT_FALSE(ops.has_value()) << c.text;
      EXPECT_EQ(ops.error().to_string(), c.error) << c.text;
    }
  }
}

TEST(CreatePatterns, RefusesWhatCannotBeCreated) {
  auto refusal = [](const std::vector<PatternElement>& elements) {
    ScopeSet bound;
    std::uint64_t counter = 0;
    std::vector<PlanOp> ops;
    auto r = plan_create_patterns(elements, bound, counter, ScopeSet{}, ops);
    EXPECT_FALSE(r.has_value());
    return r ? std::string() : r.error().to_string();
  };
  EXPECT_EQ(refusal(create_patterns("(a)-[:R*2]->(b)").front().elements),
            "SyntaxError(CreatingVarLength) at parse: variable-length relationships are not "
            "allowed in CREATE");
  // Shapes the parser never builds.
  const RelPattern rel{std::nullopt, {"R"}, {}, Direction::Outgoing, std::nullopt};
  EXPECT_EQ(refusal({NodePattern{"a", {}, {}}, rel}),
            "SemanticError(Other) at semantic analysis: relationship must be followed by a node");
  EXPECT_EQ(refusal({rel, NodePattern{"b", {}, {}}}),
            "SemanticError(Other) at semantic analysis: edge without source node");
}

}  // namespace
}  // namespace tessaryn::cypher
