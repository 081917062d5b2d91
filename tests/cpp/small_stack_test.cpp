// Every walk over input-controlled depth on a thread with a 256 KiB stack: deep query texts and
// deep stored values fail with their limit errors, tall expression trees copy, compare and print.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cypher/ast/expr_text.h"
#include "cypher/parser/mod.h"
#include "encoding/value_codec.h"
#include "thread_stack.h"

namespace tessaryn {
namespace {

using testing::kStackScale;
using testing::run_on_stack;

constexpr std::size_t kSmallStack = 256 * 1024;
// The stack the parser tests run on by default, scaled for sanitizer builds.
constexpr std::size_t kDefaultStack = 8 * 1024 * 1024 * kStackScale;

constexpr const char* kNestingError =
    "expression nesting depth (257 bytes) exceeds maximum of 256 bytes\n"
    "  hint: simplify the query or split it into multiple statements";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

std::string nested(std::string_view open, std::string_view inner, std::string_view close, int n) {
  return repeat(open, n) + std::string(inner) + repeat(close, n);
}

TEST(SmallStack, DeepQueriesFailWithTheNestingLimit) {
  // Runs of unary minus and NOT take little stack per level: only past the limits do they fail.
  // The bracketed forms are inside the limits and parse on the default stack.
  struct Case {
    std::string_view name;
    std::string text;
    bool parses_on_default;
  };
  const Case cases[] = {
      {"unary minus", "RETURN " + repeat("-", 300000) + "1", false},
      {"NOT", "RETURN " + repeat("NOT ", 300) + "true", false},
      {"lists", "RETURN " + nested("[", "1", "]", 250), true},
      {"parentheses", "RETURN " + nested("(", "1", ")", 250), true},
      {"maps", "RETURN " + nested("{a: ", "1", "}", 250), true},
      {"calls", "RETURN " + nested("abs(", "1", ")", 250), true},
      {"case", "RETURN " + nested("CASE WHEN true THEN ", "1", " END", 250), true},
      {"subscripts", "RETURN " + nested("x[", "0", "]", 250), true},
      {"pattern comprehensions",
       "MATCH (n {a: " + nested("[(m {b: ", "1", "})--() | 1]", 80) + "}) RETURN 1", true},
      {"exists subqueries",
       "MATCH (n) WHERE " + nested("EXISTS { MATCH (m) WHERE ", "true", " }", 80) + " RETURN n",
       true},
  };
  auto parse_on = [](std::size_t stack, const std::string& text) {
    std::string outcome;
    run_on_stack(stack, [&] {
      auto r = cypher::parse_query(text);
      outcome = r ? "parsed" : r.error().to_string();
    });
    return outcome;
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_on(kDefaultStack, c.text), c.parses_on_default ? "parsed" : kNestingError)
        << c.name;
    EXPECT_EQ(parse_on(kSmallStack, c.text), kNestingError) << c.name;
  }
}

TEST(SmallStack, TallTreesCopyCompareAndPrintWithoutRecursion) {
  // A chain of additions is flat text: it parses on any stack into a tree 4000 levels high.
  const std::string chain = repeat("1 + ", 3999);
  run_on_stack(kSmallStack, [&] {
    auto parsed = cypher::parse_query("RETURN " + chain + "$p");
    auto other = cypher::parse_query("RETURN " + chain + "$q");
    ASSERT_TRUE(parsed && other);
    const cypher::Statement copy = *parsed;
    EXPECT_EQ(copy, *parsed);
    EXPECT_NE(copy, *other);
    std::vector<const cypher::Expr*> exprs;
    cypher::collect_statement_exprs(copy, exprs);
    ASSERT_EQ(exprs.size(), 1u);
    EXPECT_EQ(cypher::expr_to_text(*exprs[0]), chain + "$p");
    // The parameter check recurses through the tree, and stops.
    auto checked = cypher::check_params(copy, cypher::Params{{"p", Value(1)}});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().to_string(), kNestingError);
  });
}

TEST(SmallStack, DeepValuesStopTheCodec) {
  // Built and destroyed here: the value's own destructor recurses.
  Value deep(int64_t{1});
  for (int i = 0; i < 1023; ++i) deep = Value(ValueList{std::move(deep)});
  const auto bytes = value_to_bytes(deep);
  ASSERT_TRUE(bytes);
  Result<std::vector<uint8_t>> encoded = std::vector<uint8_t>{};
  Result<Value> decoded = Value();
  run_on_stack(kSmallStack, [&] {
    encoded = value_to_bytes(deep);
    decoded = decode_value(*bytes);
  });
  // Writing takes little stack per level and may get through; reading takes more.
  if (encoded) {
    EXPECT_EQ(*encoded, *bytes);
  } else {
    EXPECT_EQ(encoded.error().to_string(), "serialization error (): depth limit exceeded");
  }
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().to_string(), "serialization error (): depth limit exceeded");
}

}  // namespace
}  // namespace tessaryn
