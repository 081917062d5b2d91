/*
 * Pins how a Value behaves as data: its kind numbering, bitwise equality, hash input, the display
 * and debug texts, and the sharing of contents between copies. Most tests walk a table of cases
 * whose values come from the small node and edge builders, and compare hashes through one helper
 * with a fixed key. Equality and hashing are checked together, because a hash set of values works
 * only if equal values hash alike. The tests keep no common state, so they can run in any order.
 */
#include "types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "encoding/value_codec.h"

namespace tessaryn {
namespace {

// The key (1, 2) is arbitrary but fixed: a result can be compared only with that of another Hasher
// built with the same key, as the hand-fed ones in HashFeedsTheSpecifiedBytes are.
uint64_t hash_of(const Value& v) {
  Hasher h(1, 2);
  v.hash(h);
  return h.finish();
}

// Labels are kept in the order given, which matters because equality and both text forms depend on
// that order.
Node node(uint64_t id, std::vector<std::string> labels, PropertyMap props = {}) {
  return Node{NodeId(id), std::move(labels), std::move(props)};
}

// Leaves the edge without a seq; a test that needs one sets it afterwards.
Edge edge(uint64_t src, uint64_t dst, std::string type, PropertyMap props = {}) {
  return Edge{NodeId(src), NodeId(dst), std::move(type), std::move(props)};
}

// The number 15 is pinned because the variant index is fed to the hash, so moving a kind within
// the order would change the hashes of existing values.
TEST(ValueTest, KindsFollowVariantOrder) {
  EXPECT_EQ(Value().kind(), ValueKind::Null);
  EXPECT_EQ(Value(true).kind(), ValueKind::Bool);
  EXPECT_EQ(Value(3).kind(), ValueKind::I64);
  EXPECT_EQ(Value(3.0).kind(), ValueKind::F64);
  EXPECT_EQ(Value("x").kind(), ValueKind::String);
  EXPECT_EQ(Value(CypherDuration{}).kind(), ValueKind::Duration);
  EXPECT_EQ(static_cast<int>(ValueKind::Duration), 15);
  EXPECT_EQ(name_of(ValueKind::LocalDateTime), "LocalDateTime");
}

TEST(ValueTest, StructuralEquality) {
  // Two NaNs that differ only in their lowest payload bit. Equality goes by the bits of a double:
  // a NaN equals itself, unlike with the built-in comparison, but not a NaN with another payload.
  const double nan1 = std::bit_cast<double>(uint64_t{0x7ff8000000000001});
  const double nan2 = std::bit_cast<double>(uint64_t{0x7ff8000000000002});
  struct Case {
    Value a, b;
    bool equal;
  };
  // Nothing is converted before comparing: 1 differs from 1.0, also inside a map, and 0.0 from
  // -0.0. A duration of one day differs from one of 86400 seconds, since the fields are compared
  // and not the length of time.
  const Case cases[] = {
      {Value(1), Value(1.0), false},
      {Value(), Value(), true},
      {Value(nan1), Value(nan1), true},
      {Value(nan1), Value(nan2), false},
      {Value(0.0), Value(-0.0), false},
      {Value("a"), Value("a"), true},
      {Value(ValueList{1, "a"}), Value(ValueList{1, "a"}), true},
      {Value(ValueList{1}), Value(ValueList{1, 2}), false},
      {Value(ValueList{Value(nan1)}), Value(ValueList{Value(nan1)}), true},
      {Value(node(1, {"A", "B"})), Value(node(1, {"B", "A"})), false},
      {Value(node(1, {"A"})), Value(node(2, {"A"})), false},
      {Value(edge(1, 2, "T")), Value(edge(1, 2, "U")), false},
      {Value(ValueMap{{"a", 1}}), Value(ValueMap{{"a", 1}}), true},
      {Value(ValueMap{{"a", 1}}), Value(ValueMap{{"a", 1.0}}), false},
      {Value(CypherDateTime{{}, 0, std::nullopt}), Value(CypherDateTime{{}, 0, "UTC"}), false},
      {Value(CypherDateTime{{}, 0, "UTC"}), Value(CypherDateTime{{}, 0, "UTC"}), true},
      {Value(CypherDuration{0, 1, 0, 0}), Value(CypherDuration{0, 0, 86400, 0}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.debug_string() << " vs " << c.b.debug_string();
    // Unequal values may collide, so their hashes are not compared.
    if (c.equal) {
      EXPECT_EQ(hash_of(c.a), hash_of(c.b)) << c.a.debug_string();
    }
  }
}

// The seq tells parallel edges apart for the writers only: two edges that differ in it alone
// are the same value in every other respect, stored form included.
TEST(ValueTest, EdgeSeqIsNoPartOfTheValue) {
  Edge with_seq = edge(1, 2, "T", {{"w", 1}});
  with_seq.seq = 7;
  const Value a(with_seq), b(edge(1, 2, "T", {{"w", 1}}));
  EXPECT_TRUE(with_seq.has_seq());
  EXPECT_FALSE(b.as<Edge>().has_seq());
  EXPECT_EQ(a, b);
  EXPECT_EQ(hash_of(a), hash_of(b));
  EXPECT_EQ(a.to_string(), b.to_string());
  EXPECT_EQ(a.debug_string(), b.debug_string());
  EXPECT_EQ(*value_to_bytes(a), *value_to_bytes(b));
  // The round trip shows that the seq is lost on storing: the decoded edge has none, although the
  // edge that was encoded had 7.
  auto back = decode_value(*value_to_bytes(a));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->as<Edge>().has_seq());
}

TEST(ValueTest, PropertyInsertionOrderDoesNotMatter) {
  PropertyMap p1;
  p1.insert("b", 2);
  p1.insert("a", 1);
  p1.insert("c", "x");
  PropertyMap p2;
  p2.insert("c", "x");
  p2.insert("a", 1);
  p2.insert("b", 2);
  Value n1 = node(5, {"L"}, p1);
  Value n2 = node(5, {"L"}, p2);
  EXPECT_EQ(n1, n2);
  EXPECT_EQ(hash_of(n1), hash_of(n2));
  std::vector<std::string> keys;
  // Iteration gives the keys sorted, though they went in as b, a, c. This is what makes equality
  // and hash independent of insertion order.
  for (const auto& [k, v] : p1) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ValueTest, HashFeedsTheSpecifiedBytes) {
  // An empty Map feeds only its variant index; an empty List its index and a zero count.
  Hasher expect_map(1, 2);
  expect_map.write_u64(9);
  EXPECT_EQ(hash_of(Value(ValueMap{})), expect_map.finish());
  Hasher expect_list(1, 2);
  expect_list.write_u64(5);
  expect_list.write_u64(0);
  EXPECT_EQ(hash_of(Value(ValueList{})), expect_list.finish());
  // A string is its bytes and 0xFF, so ["ab"] and ["a", "b"] differ.
  EXPECT_NE(hash_of(Value(ValueList{"ab"})), hash_of(Value(ValueList{"a", "b"})));
  // Zeros of different sign are unequal values, so the hash takes the bits of the double and need
  // not fold them together.
  EXPECT_NE(hash_of(Value(0.0)), hash_of(Value(-0.0)));
}

TEST(ValueTest, HasherIsSipHash13) {
  // Known answers from another SipHash-1-3 implementation (zero key).
  struct Case {
    const char* input;
    int64_t hash;
  };
  // SipHash works on 8-byte words. The first input is shorter than one word; the second has 19
  // bytes, so two full words and a tail of 3.
  const Case cases[] = {{"abc", -4594863902769663758LL},
                        {"0123456789abcdefXYZ", 2899885535711926331LL}};
  for (const auto& c : cases) {
    Hasher h(0, 0);
    h.write(c.input, std::strlen(c.input));
    // The expected answers are written as signed numbers, hence the cast of the unsigned result.
    EXPECT_EQ(static_cast<int64_t>(h.finish()), c.hash) << c.input;
  }
}

TEST(ValueTest, HasherIgnoresHowBytesAreSplit) {
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // With no input at all, the second half of the key must still affect the result.
  EXPECT_NE(Hasher(k0, k1).finish(), Hasher(k0, k1 + 1).finish());
  unsigned char bytes[15];
  for (int i = 0; i < 15; ++i) bytes[i] = static_cast<unsigned char>(i);
  Hasher whole(k0, k1);
  whole.write(bytes, 15);
  Hasher pieces(k0, k1);
  pieces.write(bytes, 3);
  // This piece covers bytes 3 to 11 and so crosses the word boundary at 8: the hasher has to join
  // it to the 3 bytes it already holds and keep the remaining 4 for the next write.
  pieces.write(bytes + 3, 9);
  pieces.write(bytes + 12, 3);
  EXPECT_EQ(whole.finish(), pieces.finish());
}

TEST(ValueTest, HashSetDeduplicatesEqualValues) {
  std::unordered_set<Value, ValueHash> set;
  set.insert(Value(ValueList{1, "a"}));
  set.insert(Value(ValueList{1, "a"}));
  set.insert(Value(1));
  set.insert(Value(1.0));
  // The repeated list collapses into one entry, while 1 and 1.0 stay apart because their kinds
  // differ.
  EXPECT_EQ(set.size(), 3u);
}

TEST(ValueTest, DisplayForms) {
  PropertyMap a1{{"a", 1}};
  PropertyMap w2{{"w", 2}};
  struct Case {
    Value v;
    std::string text;
  };
  // Display text is not reversible: quotes inside strings are not escaped, and 1.0 prints like the
  // integer 1. In a path, an arrow follows the edge's own ends: edge 3 to 2 between nodes 2 and 3
  // points left. Nodes with no edge to reach them are dropped, and empty properties are left out,
  // whereas a lone edge prints {}.
  const Case cases[] = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(-3), "-3"},
      {Value(1.0), "1"},
      {Value(2.5), "2.5"},
      {Value(0.1), "0.1"},
      {Value(1e20), "100000000000000000000"},
      {Value(1e-7), "0.0000001"},
      {Value(-0.0), "-0"},
      {Value(std::nan("")), "NaN"},
      {Value(-std::numeric_limits<double>::infinity()), "-inf"},
      {Value("a\"b"), "\"a\"b\""},
      {Value(ValueList{1, "a", Value()}), "[1, \"a\", null]"},
      {Value(ValueList{}), "[]"},
      {Value(ValueMap{{"b", 1}, {"a", ValueList{"x"}}}), "{a: [\"x\"], b: 1}"},
      {Value(ValueMap{}), "{}"},
      {Value(node(1, {"A", "B"}, a1)), "(:A:B {a: 1})"},
      {Value(node(1, {"A", "B"})), "(:A:B)"},
      {Value(node(1, {}, a1)), "( {a: 1})"},
      {Value(node(1, {})), "()"},
      {Value(edge(1, 2, "T")), "[:T {}]"},
      {Value(edge(1, 2, "T", a1)), "[:T {a: 1}]"},
      {Value(PathValue{{node(1, {"A"}), node(2, {"B"}), node(3, {"C"})},
                       {edge(1, 2, "R"), edge(3, 2, "S", w2)}}),
       "<(:A)-[:R]->(:B)<-[:S {w: 2}]-(:C)>"},
      {Value(PathValue{{node(1, {"A"}), node(2, {"B"})}, {edge(2, 1, "T")}}), "<(:A)<-[:T]-(:B)>"},
      {Value(PathValue{{node(1, {"A"}), node(2, {"B"})}, {}}), "<(:A)>"},
      {Value(PathValue{{}, {edge(1, 2, "T")}}), "<>"},
      {Value(PathValue{{node(1, {}, a1), node(2, {})}, {edge(1, 2, "T")}}), "<({a: 1})-[:T]->()>"},
      {Value(PathValue{{node(1, {"A"}, a1)}, {}}), "<(:A {a: 1})>"},
      {Value(CypherDuration{14, 0, 0, 0}), "P1Y2M"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.to_string(), c.text) << c.v.debug_string();

  // Display never switches to an exponent, so 1e300 is a 1 followed by 300 more digits.
  std::string big = Value(1e300).to_string();
  EXPECT_EQ(big.size(), 301u);
  EXPECT_EQ(big.substr(0, 5), "10000");
  EXPECT_EQ(fmt::format("{}", Value(ValueList{Value(2)})), "[2]");
}

TEST(ValueTest, DebugForms) {
  struct Case {
    Value v;
    std::string text;
  };
  // Unlike display, the debug form names the kind, escapes quotes and control characters, and
  // keeps ".0" on whole doubles. Doubles turn to an exponent at 1e16 and at 1.5e-7, while 1e-4 is
  // still written out. The string with an embedded NUL needs its explicit length of 5, or it would
  // end after "x".
  const Case cases[] = {
      {Value(), "Null"},
      {Value(true), "Bool(true)"},
      {Value(-3), "I64(-3)"},
      {Value(1.0), "F64(1.0)"},
      {Value(0.1), "F64(0.1)"},
      {Value(-0.0), "F64(-0.0)"},
      {Value(1e16), "F64(1e16)"},
      {Value(1.5e-7), "F64(1.5e-7)"},
      {Value(1e-4), "F64(0.0001)"},
      {Value(123456.5), "F64(123456.5)"},
      {Value(std::numeric_limits<double>::infinity()), "F64(inf)"},
      {Value("a\"b\\c\td\ne\rf"), "String(\"a\\\"b\\\\c\\td\\ne\\rf\")"},
      {Value(std::string("x\0y\x01\x7f", 5)), "String(\"x\\0y\\u{1}\\u{7f}\")"},
      {Value("é€"), "String(\"é€\")"},
      {Value(ValueList{1, "a"}), "List([I64(1), String(\"a\")])"},
      {Value(ValueMap{{"k", Value()}}), "Map({\"k\": Null})"},
      {Value(node(1, {"A"})), "Node(Node { id: NodeId(1), labels: [\"A\"], properties: {} })"},
      {Value(edge(1, 2, "T", {{"a", 1}})),
       "Edge(Edge { src: NodeId(1), dst: NodeId(2), label: \"T\", properties: {\"a\": I64(1)} "
       "})"},
      {Value(PathValue{{node(1, {})}, {}}),
       "Path(PathValue { nodes: [Node { id: NodeId(1), labels: [], properties: {} }], edges: [] "
       "})"},
      {Value(PathValue{{node(1, {"A", "B"}), node(2, {})}, {edge(1, 2, "T")}}),
       "Path(PathValue { nodes: [Node { id: NodeId(1), labels: [\"A\", \"B\"], properties: {} "
       "}, Node { id: NodeId(2), labels: [], properties: {} }], edges: [Edge { src: NodeId(1), "
       "dst: NodeId(2), label: \"T\", properties: {} }] })"},
      {Value(CypherDuration{1, 2, 3, 4}),
       "Duration(CypherDuration { months: 1, days: 2, seconds: 3, nanos: 4 })"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.debug_string(), c.text);
  EXPECT_EQ(Value(*CypherDate::from_ymd(2024, 3, 7)).debug_string(),
            "Date(CypherDate(2024-03-07))");
}

TEST(PropertyMapTest, InsertReplaceRemove) {
  PropertyMap p;
  EXPECT_TRUE(p.insert("m", 1));
  EXPECT_TRUE(p.insert("a", 2));
  // The result tells whether the key was new: here it is false, yet the value is replaced, as the
  // lookup of 3 below shows.
  EXPECT_FALSE(p.insert("m", 3));
  EXPECT_TRUE(p.insert("z", 4));
  ASSERT_NE(p.get("m"), nullptr);
  EXPECT_EQ(*p.get("m"), Value(3));
  EXPECT_EQ(p.get("q"), nullptr);
  EXPECT_EQ(p.remove("a"), Value(2));
  EXPECT_EQ(p.remove("a"), std::nullopt);
  EXPECT_EQ(p.size(), 2u);
  std::string text;
  write_properties_sorted(p, text);
  // Sorted by key and without the surrounding braces.
  EXPECT_EQ(text, "m: 3, z: 4");
}

// Copies of a value share its list, map or long text; a change through one never shows in
// another, whichever copy changes and however it was made.
TEST(SharedValueTest, CopiesShareAndAChangeStaysWithItsValue) {
  const std::string long_text(40, 'x');
  struct Case {
    const char* name;
    Value original;
    // Each change is applied to two copies in turn, so it must depend only on the value it is
    // given.
    void (*change)(Value&);
  };
  const Case cases[] = {
      {"list push", Value(ValueList{1, 2, 3}),
       [](Value& v) { v.mut<ValueList>().push_back(Value(4)); }},
      {"list element", Value(ValueList{Value(ValueList{1}), 2}),
       [](Value& v) { v.mut<ValueList>()[0] = Value(9); }},
      {"map entry", Value(ValueMap{{"a", Value(1)}}),
       [](Value& v) { v.mut<ValueMap>()["b"] = Value(2); }},
      {"long text", Value(long_text), [](Value& v) { v.mut<std::string>() += "y"; }},
      {"short text", Value("ab"), [](Value& v) { v.mut<std::string>() += "c"; }},
      {"list taken", Value(ValueList{1, 2}),
       [](Value& v) {
         // Taking moves the list out of this value only; copies that share it must keep theirs,
         // and the value is then assigned anew.
         ValueList taken = v.take<ValueList>();
         taken.push_back(Value(3));
         v = Value(std::move(taken));
       }},
  };
  for (const Case& c : cases) {
    const Value before = c.original;  // a third copy, never changed
    Value a = c.original;
    Value b = a;
    c.change(b);
    // At this point b has changed while a, before and the original still share the old contents.
    EXPECT_EQ(a, before) << c.name;
    // Guards against a change that does nothing, which would let the other checks pass.
    EXPECT_NE(b, before) << c.name;
    c.change(a);
    EXPECT_EQ(a, b) << c.name;
    EXPECT_EQ(c.original, before) << c.name;
  }
}

TEST(SharedValueTest, SharedBlocksAreToldAndEmptyValuesHoldNone) {
  Value list(ValueList{1, 2});
  EXPECT_EQ(list.shared_block(), nullptr);  // its own
  Value copy = list;
  ASSERT_NE(list.shared_block(), nullptr);
  EXPECT_EQ(list.shared_block(), copy.shared_block());
  // Asking for mutable access is enough to separate the copy, even when nothing is then written.
  copy.mut<ValueList>();  // made its own: both lists are held once again
  EXPECT_EQ(list.shared_block(), nullptr);
  EXPECT_EQ(copy.shared_block(), nullptr);
  const Value short_text("short"), short_copy = short_text;
  EXPECT_EQ(short_copy.shared_block(), nullptr);  // held in place, copied
  // A value moved from reads as the empty list or map it would hold, not as anything else.
  Value moved(ValueList{1});
  // The moved-from value is read on purpose: it has to keep its kind and stay usable.
  const Value to = std::move(moved);
  EXPECT_TRUE(moved.is<ValueList>());
  EXPECT_TRUE(moved.as<ValueList>().empty());
  EXPECT_EQ(Value(ValueList{}), Value(ValueList{}));
  // The hash depends on the contents alone, not on which block holds them or whether it was once
  // shared.
  EXPECT_EQ(hash_of(Value(ValueList{1, 2})), hash_of(list));
}

}  // namespace
}  // namespace tessaryn
