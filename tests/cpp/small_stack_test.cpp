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
  // Each is inside the bracket and nesting limits and parses on the default stack.
  const std::pair<std::string_view, std::string> cases[] = {
      {"unary minus", "RETURN " + repeat("-", 3000) + "1"},
      {"NOT", "RETURN " + repeat("NOT ", 250) + "true"},
      {"lists", "RETURN " + nested("[", "1", "]", 250)},
      {"parentheses", "RETURN " + nested("(", "1", ")", 250)},
      {"maps", "RETURN " + nested("{a: ", "1", "}", 250)},
      {"calls", "RETURN " + nested("abs(", "1", ")", 250)},
      {"case", "RETURN " + nested("CASE WHEN true THEN ", "1", " END", 250)},
      {"subscripts", "RETURN " + nested("x[", "0", "]", 250)},
      {"node properties",
       "MATCH " + nested("(n {a: [(m {b: ", "1", "})--() | 1]})", 60) + " RETURN 1"},
      {"exists subqueries",
       "MATCH (n) WHERE " + nested("EXISTS { MATCH (m) WHERE ", "true", " }", 80) + " RETURN n"},
  };
  for (const auto& [name, text] : cases) {
    bool parsed_on_default = false;
    run_on_stack(kDefaultStack, [&] { parsed_on_default = cypher::parse_query(text).has_value(); });
    EXPECT_TRUE(parsed_on_default) << name;
    std::string error;
    run_on_stack(kSmallStack, [&] {
      auto r = cypher::parse_query(text);
      error = r ? "parsed" : r.error().to_string();
    });
    EXPECT_EQ(error, kNestingError) << name;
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
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().to_string(), "serialization error (): depth limit exceeded");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().to_string(), "serialization error (): depth limit exceeded");
}

}  // namespace
}  // namespace tessaryn
