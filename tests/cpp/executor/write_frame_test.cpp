// The helpers every write operator shares: the entity a variable stands for in a row, and the
// values SET may store.
#include "cypher/executor/write_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaryn::cypher {
namespace {

// Both tests walk a table of named cases and print the name on a mismatch, without stopping at the
// first. For targets, a row is built from column pairs, resolved for the variable v, and flattened
// to one line of text, so that nodes, relationships, empty targets and errors all compare as
// strings. For values, success is compared with a flag and the error text is checked on refusal.
Row row_of(std::vector<Row::Column> columns) {
  Row row;
  for (auto& [name, value] : columns) row.insert(name, std::move(value));
  return row;
}

// Tries the error first, then node, then relationship; a target that is neither prints as
// "nothing". For example, a relationship from 1 to 2 of type T with seq 3 gives "edge 1-T->2 seq
// 3".
std::string describe(const Result<WriteTarget>& resolved) {
  if (!resolved) return "refused: " + resolved.error().to_string();
  const WriteTarget& t = *resolved;
  if (const auto* n = std::get_if<NodeTarget>(&t)) return "node " + std::to_string(n->id.value);
  if (const auto* e = std::get_if<EdgeTarget>(&t)) {
    // kNoSeq prints as "none", so a relationship without a seq cannot pass for one with a number.
    return fmt::format("edge {}-{}->{} seq {}", e->src.value, e->type, e->dst.value,
                       e->seq == Edge::kNoSeq ? std::string("none") : std::to_string(e->seq));
  }
  return "nothing";
}

// An Integer counts as a node only beside a v.__id column: 7 with v.__id 7 is node 7, while 3 with
// just v.__src is refused. Source, destination and type together are enough for a relationship,
// even with no v column.
TEST(WriteFrame, ResolveWriteTarget) {
  struct Case {
    const char* name;
    std::vector<Row::Column> columns;
    const char* expected;
  } cases[] = {
      {"node bound by a pattern", {{"v", Value(7)}, {"v.__id", Value(7)}}, "node 7"},
      {"node value", {{"v", Value(Node{NodeId(4), {}, {}})}}, "node 4"},
      {"relationship value",
       {{"v", Value(Edge{NodeId(1), NodeId(2), "T", {}, 3})}},
       "edge 1-T->2 seq 3"},
      {"relationship with its seq",
       {{"v", Value("T")},
        {"v.__src", Value(1)},
        {"v.__dst", Value(2)},
        {"v.__type", Value("T")},
        {"v.__edge_seq", Value(5)}},
       "edge 1-T->2 seq 5"},
      {"relationship without a seq",
       {{"v.__src", Value(1)}, {"v.__dst", Value(2)}, {"v.__type", Value("T")}},
       "edge 1-T->2 seq none"},
      {"seq that is no Integer",
       {{"v.__src", Value(1)},
        {"v.__dst", Value(2)},
        {"v.__type", Value("T")},
        {"v.__edge_seq", Value()}},
       "edge 1-T->2 seq none"},
      // An optional match that found nothing: every column Null.
      {"nulls", {{"v", Value()}, {"v.__src", Value()}, {"v.__id", Value()}}, "nothing"},
      // A number no pattern bound names no node.
      {"type missing, plain Integer",
       {{"v", Value(3)}, {"v.__src", Value(1)}},
       "refused: TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node or "
       "Relationship but was Integer for `v`"},
      {"missing", {{"w", Value(1)}}, "nothing"},
      {"other value",
       {{"v", Value("x")}},
       "refused: TypeError(InvalidArgumentType) at runtime: Type mismatch: expected Node or "
       "Relationship but was String for `v`"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(describe(resolve_write_target(row_of(c.columns), "v")), c.expected) << c.name;
  }
}

// The check has to descend through lists: the last case hides an empty map three lists deep and is
// still refused, while a Null inside a list is accepted.
TEST(WriteFrame, CheckStorableValue) {
  // One message covers every refused kind, so changing its wording affects all the false cases at
  // once.
  const std::string refused =
      "TypeError(InvalidPropertyType) at runtime: maps, nodes, relationships, and paths cannot be "
      "stored as properties";
  struct Case {
    const char* name;
    Value value;
    bool storable;
  } cases[] = {
      {"null", Value(), true},
      {"empty list", Value(ValueList{}), true},
      {"integers and null", Value(ValueList{Value(1), Value(), Value(2)}), true},
      {"text", Value("x"), true},
      {"date", Value(CypherDate{}), true},
      {"map", Value(ValueMap{{"a", Value(1)}}), false},
      {"node", Value(Node{}), false},
      {"relationship", Value(Edge{}), false},
      {"path", Value(PathValue{}), false},
      {"map deep in a list",
       Value(ValueList{Value(1), Value(ValueList{Value(ValueList{Value(ValueMap{})})})}), false},
  };
  for (auto& c : cases) {
    auto r = check_storable_value(c.value);
    EXPECT_EQ(r.has_value(), c.storable) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().to_string(), refused) << c.name;
    }
  }
}

}  // namespace
}  // namespace tessaryn::cypher
