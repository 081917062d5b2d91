// The graph and entity functions through the evaluator, on rows as the operators leave them:
// which hidden columns each function reads, when it falls back to the stored node, and that a
// failed node read is an error unless the node is simply gone.
#include "eval/function_test_util.h"
#include "storage/node.h"

namespace tessaryn::cypher::testing {
namespace {

using K = QueryErrorKind;
using C = QueryErrorCode;

Value id_value(NodeId id) { return Value(static_cast<std::int64_t>(id.value)); }

// The row: n bound with all its columns (labels A and B, name 'x'); c as a node-creating
// operator leaves it (id and properties, no label columns); k known by its id alone; r a
// relationship from n to k with one property; g a relationship whose source node was deleted;
// o left Null by an optional match; f with a full-text score; p a path of two relationships; m a
// map; i an integer that is no node id.
class EntityFunctionTest : public FunctionTest {
 protected:
  void SetUp() override {
    FunctionTest::SetUp();
    n_ = create({"A", "B"}, PropertyMap{{"name", Value("x")}});
    c_ = create({"B", "A"}, PropertyMap{{"name", Value("y")}});
    k_ = create({}, PropertyMap{{"b", Value(1)}, {"a", Value(2)}, {"B", Value(3)}});
    const NodeId gone = create({}, {});
    ASSERT_TRUE(delete_node(conn(), gone));

    bind_node(row_, *get_node(conn(), n_), "n");
    row_.insert("c", id_value(c_));
    row_.insert("c.name", Value("y"));
    row_.insert("c.__id", id_value(c_));
    row_.insert("k", id_value(k_));
    row_.insert("k.__id", id_value(k_));
    bind_relationship("r", n_, k_);
    row_.insert("r.since", Value(2020));
    bind_relationship("g", gone, n_);
    for (const char* column : {"o", "o.__id", "o.__labels", "o.__src", "o.__dst", "o.__type"}) {
      row_.insert(column, Value());
    }
    bind_node(row_, *get_node(conn(), k_), "f");
    row_.insert("f.__fts_score", Value(1.5));
    row_.insert("p", Value(path()));
    row_.insert("m", Value(ValueMap{{"z", Value(1)}, {"a", Value(2)}}));
    row_.insert("i", Value(12345));
  }

  NodeId create(std::vector<std::string> labels, PropertyMap props) {
    auto id = create_node(conn(), labels, props);
    EXPECT_TRUE(id) << id.error().to_string();
    return *id;
  }

  void bind_relationship(const std::string& r, NodeId src, NodeId dst) {
    row_.insert(r, Value("KNOWS"));
    row_.insert(r + ".__src", id_value(src));
    row_.insert(r + ".__dst", id_value(dst));
    row_.insert(r + ".__type", Value("KNOWS"));
  }

  Node stored(NodeId id) { return *get_node(conn(), id); }
  Edge knows() const { return Edge{n_, k_, "KNOWS", PropertyMap{{"since", Value(2020)}}}; }
  PathValue path() { return PathValue{{stored(n_), stored(k_), stored(n_)}, {knows(), knows()}}; }

  NodeId n_, c_, k_;
};

TEST_F(EntityFunctionTest, IdsLabelsAndTypes) {
  const ValueCase cases[] = {
      {"id(n)", id_value(n_)},
      {"id(r)", Value()},
      {"id(5)", Value(5)},
      {"id(null)", Value()},
      {"id(startNode(r))", id_value(n_)},
      {"labels(n)", texts({"A", "B"})},
      {"labels(c)", texts({"A", "B"})},  // no label columns: read from storage
      {"labels(k)", texts({})},
      {"labels(o)", Value()},
      {"labels(startNode(r))", texts({"A", "B"})},
      {"type(r)", Value("KNOWS")},
      {"type(o)", Value()},
      {"type(null)", Value()},
      {"type()", Value()},
      {"exists(null)", Value(false)},
      {"exists(0)", Value(true)},
      {"exists('')", Value(true)},
      {"exists()", Value(false)},
  };
  expect_values(cases);
}

TEST_F(EntityFunctionTest, PropertiesAndKeys) {
  const ValueCase cases[] = {
      {"keys(k)", texts({"B", "a", "b"})},  // ascending by bytes
      {"keys(n)", texts({"name"})},
      {"keys(r)", texts({"since"})},
      {"keys(m)", texts({"a", "z"})},
      {"keys({z: 1, a: 2})", texts({"a", "z"})},
      {"keys(startNode(r))", texts({"name"})},
      {"keys(id(k))", texts({"B", "a", "b"})},  // an Integer is read as a node id
      {"keys('x')", Value()},
      {"keys(null)", Value()},
      {"keys()", Value()},
      {"properties(n)", Value(ValueMap{{"name", Value("x")}})},
      {"properties(r)", Value(ValueMap{{"since", Value(2020)}})},
      {"properties(m)", Value(ValueMap{{"a", Value(2)}, {"z", Value(1)}})},
      {"properties(p)", Value()},
      {"properties(o)", Value()},
      {"properties(null)", Value()},
      {"properties()", Value()},
  };
  expect_values(cases);
}

TEST_F(EntityFunctionTest, EndpointsPathsLengthsAndScores) {
  const ValueCase cases[] = {
      {"startNode(r)", Value(stored(n_))},
      {"endNode(r)", Value(stored(k_))},
      {"startNode(g)", Value()},  // its source node is no longer stored
      {"endNode(g)", Value(stored(n_))},
      {"startNode(n)", Value()},
      {"startNode(null)", Value()},
      {"nodes(p)", list({Value(stored(n_)), Value(stored(k_)), Value(stored(n_))})},
      {"relationships(p)", list({Value(knows()), Value(knows())})},
      {"nodes(n)", Value()},
      {"nodes()", Value()},
      {"length(p)", Value(2)},
      {"length('héllo')", Value(6)},
      {"length([1, 2, 3])", Value(3)},
      {"length(null)", Value()},
      {"score(f)", Value(1.5)},
      {"score(n)", Value()},
      {"score(f.name)", Value()},
      {"score(f, f)", Value()},
  };
  expect_values(cases);
}

TEST_F(EntityFunctionTest, Errors) {
  const ErrorCase cases[] = {
      {"labels(5)", K::TypeError, C::Other, "labels(): invalid argument type Integer"},
      {"labels(i)", K::TypeError, C::Other, "labels(): invalid argument type Integer"},
      {"labels(r)", K::TypeError, C::Other, "labels(): invalid argument type Relationship"},
      {"type(n)", K::TypeError, C::Other, "type(): invalid argument type Node"},
      {"type(5)", K::TypeError, C::Other, "type(): invalid argument type Integer"},
      {"properties([1])", K::TypeError, C::Other, "properties(): invalid argument type List"},
      {"properties('x')", K::TypeError, C::Other, "properties(): invalid argument type String"},
      {"length(5)", K::TypeError, C::Other, "length(): invalid argument type Integer"},
      {"length(n)", K::TypeError, C::Other, "length(): invalid argument type Node"},
  };
  expect_errors(cases);

  auto missing = eval("keys(12345)");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<err::NodeNotFound>());
  EXPECT_EQ(missing.error().to_string(), "node not found: NodeId(12345)");
}

TEST_F(EntityFunctionTest, ShortcutsPassOnFailedNodeReadsButNotMissingNodes) {
  // Node 9000 has a stored row whose record cannot be decoded; node 9001 does not exist.
  const NodeId corrupt(9000);
  const Bytes key = tessaryn::testing::be8(corrupt.value);
  const std::uint8_t garbage[] = {0xC1, 0xC1, 0xC1};
  ASSERT_TRUE(put_node_row(conn(), key, "A", garbage));
  row_.insert("x", id_value(corrupt));
  row_.insert("x.__id", id_value(corrupt));
  bind_relationship("bad", corrupt, corrupt);
  row_.insert("y", id_value(NodeId(9001)));
  row_.insert("y.__id", id_value(NodeId(9001)));
  bind_relationship("lost", NodeId(9001), NodeId(9001));
  params_["e"] = Value(Edge{corrupt, corrupt, "KNOWS", {}});

  for (const char* text :
       {"labels(x)", "keys(x)", "startNode(bad)", "endNode(bad)", "startNode($e)", "endNode($e)"}) {
    auto v = eval(text);
    ASSERT_FALSE(v) << text << " gave " << v->debug_string();
    EXPECT_EQ(v.error().kind(), ErrorKind::Serialization) << text << ": " << v.error().to_string();
  }

  // A node that is simply gone keeps the answers the shortcuts fall through to.
  const ValueCase cases[] = {
      {"startNode(lost)", Value()},
      {"endNode(lost)", Value()},
  };
  expect_values(cases);
  const ErrorCase gone[] = {
      {"labels(y)", K::TypeError, C::Other, "labels(): invalid argument type Integer"},
  };
  expect_errors(gone);
  EXPECT_EQ(eval("keys(y)").error().to_string(), "node not found: NodeId(9001)");
}

}  // namespace
}  // namespace tessaryn::cypher::testing
