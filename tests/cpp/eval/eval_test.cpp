// The expression evaluator on hand-built rows: how each expression kind reads the row's hidden
// columns and the stored graph, its errors with kind, code and text, and stack use on deep trees.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "cypher/eval/mod.h"
#include "parser/expr_test_util.h"
#include "storage/graph_db.h"
#include "storage/node.h"
#include "thread_stack.h"

namespace tessaryn::cypher {
namespace {

using testing::build_expr;

// An expression and the error it must give. The phase is not part of the case because expect_error
// requires Runtime for each of them.
struct ErrorCase {
  std::string text;
  QueryErrorKind kind;
  QueryErrorCode code;
  std::string message;
};

// A row as operators leave it: n bound with all its columns (labels A and B, name 'x'), s known
// only by its id (a row built without property columns), o left Null by an optional match,
// d a deleted node, r a relationship, and plain values.
class EvalTest : public tessaryn::testing::GraphDbTest {
 protected:
  void SetUp() override {
    // The base fixture must run first, since creating the nodes below needs its connection.
    GraphDbTest::SetUp();
    n_ = create({"A", "B"}, PropertyMap{{"name", Value("x")}});
    // The property called labels collides on purpose with the label list: s.labels must give the
    // labels, and s['labels'] the text 'prop'.
    s_ = create({"A"}, PropertyMap{{"name", Value("stored")}, {"labels", Value("prop")}});
    bind_node(row_, *get_node(conn(), n_), "n");
    row_.insert("s", id_value(s_));
    // This hidden column is what lets a read of s.name go to storage, as the row has no s.name
    // column to answer it.
    row_.insert("s.__id", id_value(s_));
    // Covers hidden columns of both nodes and relationships, because a Null o could have been
    // either. With them present o:A is Null, while a variable with no columns at all gives false.
    for (const char* column : {"o", "o.__id", "o.__labels", "o.__src", "o.__type"}) {
      row_.insert(column, Value());
    }
    bind_node(row_, Node{NodeId(77), {"A"}, PropertyMap{{"name", Value("gone")}}}, "d");
    // The marker wins over the name bound just above: d.name is an error even though the row was
    // given the value 'gone'.
    row_.insert("d.__deleted", Value(true));
    // The visible column holds just the type text. Reading r still yields an Edge, put together
    // from the hidden source, destination and type columns.
    row_.insert("r", Value("KNOWS"));
    row_.insert("r.__src", id_value(n_));
    row_.insert("r.__dst", id_value(s_));
    row_.insert("r.__type", Value("KNOWS"));
    row_.insert("m", Value(ValueMap{{"a", Value(1)}}));
    row_.insert("i", Value(5));
    row_.insert("t", Value("abc"));
    row_.insert("l", Value(ValueList{Value(1), Value(2), Value(3)}));
    row_.insert("p", Value(PathValue{{Node{n_, {}, {}}}, {}}));
    row_.insert("day", Value(*CypherDate::from_ymd(2024, 5, 17)));
    // Negative indexes reach the list tests as the parameters m1, m2 and m4; k holds a property
    // name for the index form n[$k].
    params_ = {{"m1", Value(-1)}, {"m2", Value(-2)}, {"m4", Value(-4)}, {"k", Value("name")}};
  }

  NodeId create(std::vector<std::string> labels, PropertyMap props) {
    auto id = create_node(conn(), labels, props);
    EXPECT_TRUE(id) << id.error().to_string();
    return *id;
  }
  static Value id_value(NodeId id) { return Value(static_cast<std::int64_t>(id.value)); }

  // Takes the parameters as a pointer so that a test can pass null, an empty map or a map of its
  // own in place of the fixture's.
  Result<Value> eval(const std::string& text, const Params* params) {
    auto expr = build_expr(text);
    if (!expr) return tl::make_unexpected(expr.error());
    return eval_expr(*expr, row_, conn(), params);
  }
  Result<Value> eval(const std::string& text) { return eval(text, &params_); }

  void expect_value(const std::string& text, const Value& expected) {
    auto v = eval(text);
    ASSERT_TRUE(v) << text << ": " << v.error().to_string();
    EXPECT_EQ(*v, expected) << text;
  }
  // Checks the fields of the QueryError one by one and not the printed text, so the position,
  // phase wording and hint do not affect these cases.
  void expect_error(const ErrorCase& c) {
    auto v = eval(c.text);
    ASSERT_FALSE(v) << c.text << " gave " << v->debug_string();
    const QueryError* q = v.error().get_if<QueryError>();
    ASSERT_NE(q, nullptr) << c.text << ": " << v.error().to_string();
    EXPECT_EQ(q->kind, c.kind) << c.text;
    EXPECT_EQ(q->code, c.code) << c.text;
    EXPECT_EQ(q->phase, ErrorPhase::Runtime) << c.text;
    EXPECT_EQ(q->message, c.message) << c.text;
  }

  NodeId n_;
  NodeId s_;
  Row row_;
  Params params_;
};

Value list(std::vector<Value> items) { return Value(ValueList(std::move(items))); }

TEST_F(EvalTest, ReadsOfVariablesAndProperties) {
  // Property reads on maps, paths, temporal values and unbound names give Null when nothing is
  // found, while numbers, strings and lists raise an error and are covered further down.
  const std::pair<std::string, Value> cases[] = {
      {"n.name", Value("x")},
      {"s.name", Value("stored")},  // read from storage by s.__id
      {"n.labels", list({Value("A"), Value("B")})},
      {"s.labels", list({Value("A")})},  // the labels, not the property named labels
      {"s['labels']", Value("prop")},    // the index form reaches that property
      {"o.name", Value()},
      {"missing.name", Value()},
      {"m.a", Value(1)},
      {"m.k", Value()},
      {"p.name", Value()},
      {"day.year", Value(2024)},
      {"day.nosuch", Value()},
      {"r.w", Value()},
      {"n", Value(Node{n_, {"A", "B"}, PropertyMap{{"name", Value("x")}}})},
      {"r", Value(Edge{n_, s_, "KNOWS", {}})},
      {"missing", Value()},
      {"i", Value(5)},
      {"n['name']", Value("x")},
      {"n[$k]", Value("x")},
      {"s['name']", Value("stored")},
      {"m['a']", Value(1)},
      {"o['a']", Value()},
      {"{a: 1, b: 2}.b", Value(2)},
      {"[n][0].name", Value("x")},
      {"$k", Value("name")},
      {"*", Value()},
  };
  for (const auto& [text, expected] : cases) expect_value(text, expected);
}

TEST_F(EvalTest, IndexesAndSlices) {
  // A single index out of range gives Null, but slice bounds are clamped. On the three-element l,
  // $m1 means 3 - 1 = 2 and finds 3, while $m4 means -1 and finds nothing. For the four-element
  // list, $m2 starts at 4 - 2 = 2 and ..10 ends at 4. A Null bound makes the slice Null, whereas
  // the non-integer bound 'a' acts as if it were left out.
  const std::pair<std::string, Value> cases[] = {
      {"l[0]", Value(1)},
      {"l[5]", Value()},
      {"l[$m1]", Value(3)},
      {"l[$m4]", Value()},
      {"l[null]", Value()},
      {"null[0]", Value()},
      {"m[null]", Value()},
      {"t['a']", Value()},
      {"[1, 2, 3, 4][1..3]", list({Value(2), Value(3)})},
      {"[1, 2, 3, 4][$m2..]", list({Value(3), Value(4)})},
      {"[1, 2, 3, 4][..$m1]", list({Value(1), Value(2), Value(3)})},
      {"[1, 2, 3, 4][3..1]", list({})},
      {"[1, 2, 3, 4][..10]", list({Value(1), Value(2), Value(3), Value(4)})},
      {"[1, 2, 3, 4][null..]", Value()},
      {"[1, 2, 3, 4][..null]", Value()},
      {"[1, 2, 3, 4]['a'..2]", list({Value(1), Value(2)})},
      {"'abc'[1..2]", Value()},
  };
  for (const auto& [text, expected] : cases) expect_value(text, expected);
}

TEST_F(EvalTest, OneOperandOperatorsCaseListsAndMaps) {
  // CASE with an operand matches by Cypher equality, so 1 matches 1.0 but null does not match
  // null. Without an operand, a WHEN that is not boolean true is skipped without an error, as with
  // 1 here. When a map literal repeats a key, the last value stays.
  const std::pair<std::string, Value> cases[] = {
      {"NOT true", Value(false)},
      {"NOT null", Value()},
      {"missing IS NULL", Value(true)},
      {"n.name IS NULL", Value(false)},
      {"o IS NOT NULL", Value(false)},
      {"CASE 1 WHEN 1.0 THEN 'a' ELSE 'b' END", Value("a")},
      {"CASE null WHEN null THEN 'a' ELSE 'b' END", Value("b")},
      {"CASE WHEN 1 THEN 'a' WHEN true THEN 'b' END", Value("b")},
      {"CASE WHEN null THEN 'a' END", Value()},
      {"CASE 2 WHEN 1 THEN $missing ELSE 'e' END", Value("e")},  // untaken THEN unevaluated
      {"[1, null, 'a']", list({Value(1), Value(), Value("a")})},
      {"{a: 1, a: 2}", Value(ValueMap{{"a", Value(2)}})},
      {"{b: n.name, a: []}", Value(ValueMap{{"a", list({})}, {"b", Value("x")}})},
  };
  for (const auto& [text, expected] : cases) expect_value(text, expected);
}

TEST_F(EvalTest, LabelTests) {
  // All listed labels must be present, so n:A:C is false. On a relationship the test is against
  // its type, of which there is just one, so r:KNOWS:LIKES is false too.
  const std::pair<std::string, Value> cases[] = {
      {"n:A:B", Value(true)}, {"n:A:C", Value(false)},     {"s:A", Value(true)},
      {"s:B", Value(false)},  {"r:KNOWS", Value(true)},    {"r:KNOWS:LIKES", Value(false)},
      {"o:A", Value()},       {"missing:A", Value(false)}, {"i:A", Value(false)},
  };
  for (const auto& [text, expected] : cases) expect_value(text, expected);
}

TEST_F(EvalTest, ErrorsCarryKindCodeAndText) {
  using K = QueryErrorKind;
  using C = QueryErrorCode;
  // Which message an indexed map gives depends on the index: an integer is reported as indexing a
  // non-list, while a boolean or float is reported as a wrong map key. A deleted entity has the
  // kind EntityNotFound with the code Other, a pair that the code alone would not produce.
  const ErrorCase cases[] = {
      {"d.name", K::EntityNotFound, C::Other,
       "DeletedEntityAccess: cannot access property `name` on deleted entity `d`"},
      {"i.foo", K::TypeError, C::InvalidArgumentType, "property access on Integer"},
      {"t.foo", K::TypeError, C::InvalidArgumentType, "property access on String"},
      {"l.foo", K::TypeError, C::InvalidArgumentType, "property access on List"},
      {"l['a']", K::TypeError, C::InvalidArgumentType, "list index must be an integer"},
      {"m[0]", K::TypeError, C::InvalidArgumentType, "cannot index a non-list value"},
      {"t[0]", K::TypeError, C::InvalidArgumentType, "cannot index a non-list value"},
      {"m[true]", K::TypeError, C::MapElementAccessByNonString, "map index must be a string"},
      {"n[1.5]", K::TypeError, C::MapElementAccessByNonString, "map index must be a string"},
      {"NOT 1", K::SyntaxError, C::Other, "Type mismatch: expected Boolean but was Integer"},
      {"NOT r", K::SyntaxError, C::Other, "Type mismatch: expected Boolean but was Relationship"},
      {"[1, $missing]", K::ArgumentError, C::MissingParameter, "unresolved parameter: $missing"},
      // AND does not short-circuit: the right side is evaluated although false decides.
      {"false AND $missing", K::ArgumentError, C::MissingParameter,
       "unresolved parameter: $missing"},
  };
  for (const ErrorCase& c : cases) expect_error(c);
}

// A row as the slot pipeline's records show it: every column of the layout is there, Null where
// nothing was bound. The member column of a value that has none stands for nothing; an entity's
// stands for its missing property.
TEST_F(EvalTest, NullMemberColumnsOfAValueWithoutMembersStandForNothing) {
  // One variable for each plain kind of value, and xn for a Null value, where a member read is
  // Null and not an error.
  const std::pair<std::string, Value> plain[] = {
      {"xi", Value(5)},    {"xf", Value(1.5)},       {"xt", Value("abc")},
      {"xb", Value(true)}, {"xl", list({Value(1)})}, {"xn", Value()},
  };
  for (const auto& [variable, value] : plain) {
    row_.insert(variable, value);
    // Gives each variable a Null member column k and the hidden columns of an entity. If their
    // mere presence counted, xi.k would read Null and hide the type error, or xi would pass for a
    // node or relationship.
    for (const char* suffix : {".k", ".__id", ".__src", ".__type", ".__label", ".__labels"}) {
      row_.insert(variable + suffix, Value());
    }
  }
  // Here the Null column does mean something: n and r are entities, so k is a property they lack
  // and reads as Null.
  row_.insert("n.k", Value());
  row_.insert("r.k", Value());
  using K = QueryErrorKind;
  using C = QueryErrorCode;
  const ErrorCase errors[] = {
      {"xi.k", K::TypeError, C::InvalidArgumentType, "property access on Integer"},
      {"xf.k", K::TypeError, C::InvalidArgumentType, "property access on Float"},
      {"xt.k", K::TypeError, C::InvalidArgumentType, "property access on String"},
      {"xb.k", K::TypeError, C::InvalidArgumentType, "property access on Boolean"},
      {"xl.k", K::TypeError, C::InvalidArgumentType, "property access on List"},
      {"xl['k']", K::TypeError, C::InvalidArgumentType, "list index must be an integer"},
  };
  for (const ErrorCase& c : errors) expect_error(c);
  // The index form is more lenient than the dot: xi['k'] is Null although xi.k is an error.
  const std::pair<std::string, Value> values[] = {
      {"xn.k", Value()}, {"xn['k']", Value()}, {"xi['k']", Value()},
      {"n.k", Value()},  {"n['k']", Value()},  {"r.k", Value()},
  };
  for (const auto& [text, expected] : values) expect_value(text, expected);
}

TEST_F(EvalTest, AnUnsuppliedParameterNamesItselfInTheHint) {
  // A null pointer and a map that lacks p must lead to the same error and hint.
  for (const Params* params :
       {static_cast<const Params*>(nullptr), static_cast<const Params*>(&params_)}) {
    auto v = eval("$p", params);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().to_string(),
              "ArgumentError(MissingParameter) at runtime: unresolved parameter: $p\n"
              "  hint: pass `p` in the params of query(cypher, params) or execute(cypher, "
              "params)");
  }
  // k is present in the fixture's params_, so a failure shows that the map passed in is the one
  // consulted.
  const Params empty;
  EXPECT_FALSE(eval("$k", &empty));
}

TEST_F(EvalTest, PredicateIsTrueOnlyForBooleanTrue) {
  // Null, numbers and even the string 'true' make a predicate false without an error, unlike NOT 1
  // above, which fails on the type.
  const std::pair<std::string, bool> cases[] = {
      {"true", true}, {"false", false}, {"null", false}, {"1", false}, {"'true'", false}};
  for (const auto& [text, expected] : cases) {
    auto expr = build_expr(text);
    auto v = eval_predicate(*expr, row_, conn(), nullptr);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(*v, expected) << text;
  }
}

// A node read that fails for another reason than a missing node (here a record that does not
// decode) is an error of the evaluation, never a Null or false; a missing node still is.
TEST_F(EvalTest, OnlyAMissingNodeIsDroppedByTheStorageFallbacks) {
  // The node is created normally first, so its row exists and the lookup succeeds; the failure
  // then comes from decoding the record.
  const NodeId broken = create({"A"}, PropertyMap{{"name", Value("b")}});
  auto stmt = conn().prepare("UPDATE nodes SET value = x'c1' WHERE key = ?1");
  // Rows are keyed by the node id as big-endian bytes, so the id is bound as a blob and not as an
  // integer.
  ASSERT_TRUE(stmt->bind_blob(1, u64_to_be(broken.value)));
  ASSERT_TRUE(stmt->execute());
  // Binding just the id column leaves no property or label column to answer from, which forces the
  // three reads below into storage.
  row_.insert("c.__id", id_value(broken));
  // No node is stored under this id, so reads through it take the path for a missing node.
  row_.insert("gone.__id", Value(999));
  for (const char* text : {"c.name", "c['name']", "c:A"}) {
    auto v = eval(text);
    ASSERT_FALSE(v) << text;
    // The storage error must arrive with its own kind and not be turned into a query error or a
    // Null.
    EXPECT_EQ(v.error().kind(), ErrorKind::Serialization) << v.error().to_string();
  }
  expect_value("gone.name", Value());
  expect_value("gone['name']", Value());
  expect_value("gone:A", Value(false));
}

TEST(EvalServices, ClampSliceIndexAndTypeNames) {
  // Each entry is length, index and expected position. A negative index counts from the end, so -1
  // of 4 is 3, and the result is held between 0 and the length, so -9 gives 0 and 9 gives 4. The
  // 64-bit extremes check that the arithmetic does not wrap around.
  const std::tuple<std::size_t, std::int64_t, std::size_t> cases[] = {
      {4, 1, 1},  {4, -1, 3},        {4, -9, 0},        {4, 9, 4},
      {0, -1, 0}, {4, INT64_MIN, 0}, {4, INT64_MAX, 4},
  };
  for (const auto& [len, index, expected] : cases) {
    EXPECT_EQ(clamp_slice_index(len, index), expected) << len << " " << index;
  }
  EXPECT_EQ(value_type_name(Value(true)), "Boolean");
  EXPECT_EQ(value_type_name(Value(Edge{})), "Relationship");
  EXPECT_EQ(value_type_name(Value(CypherDuration{})), "Duration");
}

// Expression trees as tall as the parser allows, of the kinds that can be chained that tall.
struct DeepTree {
  // Appears in failure messages and in the printed stack figures.
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing. It takes
  // the inner tree by value, so ownership moves into the new node.
  Expr (*wrap)(Expr inner);
  // How much one call of wrap adds to the height; deep_tree needs it to stay within the limit.
  int levels_per_wrap;
};

// A one-element list literal (an initializer list would copy the operand, recursively).
Expr singleton_list(Expr item) {
  std::vector<Expr> items;
  items.push_back(std::move(item));
  return Expr(ListExpr{std::move(items)});
}

const DeepTree kDeepTrees[] = {
    {"binary chain",
     [](Expr inner) {
       return Expr(BinaryOpExpr{std::move(inner), BinaryOperator::Add,
                                Expr(LiteralExpr{LiteralValue(std::int64_t{1})})});
     },
     1},
    {"NOT", [](Expr inner) { return Expr(NotExpr{std::move(inner)}); }, 1},
    {"list", [](Expr inner) { return singleton_list(std::move(inner)); }, 1},
    {"index",
     [](Expr inner) {
       // The operand of the index is itself a list around the inner tree, so one wrap adds two
       // levels. Index 0 then picks that inner value again.
       return Expr(IndexExpr{singleton_list(std::move(inner)),
                             Expr(LiteralExpr{LiteralValue(std::int64_t{0})})});
     },
     2},
};

// A tree of the kind at most `height` levels high.
Expr deep_tree(const DeepTree& kind, int height) {
  // The leaf counts as level 1, which is why the loop starts there.
  Expr e(LiteralExpr{LiteralValue(true)});
  // Wraps just while the result still fits. For 4096 levels a one-level kind is wrapped 4095 times
  // and reaches 4096; the two-level kind is wrapped 2047 times and stops at 4095.
  for (int i = 1; i + kind.levels_per_wrap <= height; i += kind.levels_per_wrap) {
    // Moving hands the tree over without copying it, since a copy would recurse through all the
    // levels built so far.
    e = kind.wrap(std::move(e));
  }
  return e;
}

// Recognises the depth error by its text. A successful result, or an error with another cause,
// counts as not too deep.
bool is_too_deep(const Result<Value>& r) {
  return !r && r.error().to_string().find("nested too deeply") != std::string::npos;
}

TEST_F(EvalTest, TreesAtTheHeightCapEvaluateOnASmallStack) {
  constexpr std::size_t kStack = (2 << 20) * tessaryn::testing::kStackScale;  // 2 MiB
  constexpr int kLevels = 4096;
  for (const DeepTree& kind : kDeepTrees) {
    // Built outside the lambda and destroyed after it, so the small stack carries the evaluation
    // but not the construction or teardown of the tree.
    const Expr tree = deep_tree(kind, kLevels);
    // Allows one level less than the cap because the two-level kind ends at 4095. Without this
    // check a tree that came out too short would pass unnoticed.
    ASSERT_GE(expr_height(tree), kLevels - 1u) << kind.name;
    Result<Value> result = Value();
    // Returns the number of stack bytes used, which is only printed below; the pass condition is
    // that evaluation does not give up for depth.
    const std::size_t used = tessaryn::testing::run_on_painted_stack(
        kStack, [&] { result = eval_expr(tree, row_, conn(), nullptr); });
    // Just the depth error is ruled out. The trees are chosen for their shape, so a different
    // error, such as one from adding 1 to the boolean leaf, does not fail this test.
    EXPECT_FALSE(is_too_deep(result)) << kind.name;
    std::cout << "  eval stack at " << kLevels << " levels (" << kind.name << "): " << used / 1024
              << " KiB, " << used / kLevels << " bytes per level\n";
  }
}

TEST_F(EvalTest, ADeeperTreeFailsCleanlyWhenTheStackRunsLow) {
  // 256 KiB before scaling, an eighth of the stack used in the test above.
  constexpr std::size_t kStack = (256 << 10) * tessaryn::testing::kStackScale;
  for (const DeepTree& kind : kDeepTrees) {
    // Before scaling, 256 KiB over 200,000 levels leaves little more than one byte per level, so
    // plain recursion cannot finish. The evaluator has to notice the shrinking stack and return an
    // error before it overflows, because an overflow would end the whole test program.
    const Expr tree = deep_tree(kind, 200'000);
    Result<Value> result = Value();
    tessaryn::testing::run_on_stack(kStack,
                                    [&] { result = eval_expr(tree, row_, conn(), nullptr); });
    // The error must come back through the Result, so the caller can report it like other
    // evaluation errors.
    EXPECT_TRUE(is_too_deep(result)) << kind.name;
  }
}

}  // namespace
}  // namespace tessaryn::cypher
