// Leaf operators over graphs seeded through the storage layer: scans, id and index lookups,
// full-text lookups; and the row-to-row operators Filter and Unwind.
#include "cypher/executor/read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoding/value_codec.h"
#include "executor/plan_builders.h"
#include "storage/fts.h"
#include "storage/graph_db.h"
#include "storage/index.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;
using Names = std::vector<std::string>;

// Seeds small graphs, runs one plan operator over them and compares the ids, columns or error text
// that come back. node() stores a record and nothing more, so tests whose lookups go through an
// index create that index first and then have index() write the entries. Record and entries can
// thus be made to disagree, which is how the stale-entry cases are set up. run() executes a plan
// on the row executor, and ids() reduces the rows to the nodes bound. The two derived fixtures add
// builders for property-index and full-text lookups.
class ReadOperatorTest : public tessaryn::testing::GraphDbTest {
 protected:
  NodeId node(Names labels, PropertyMap properties = {}) {
    auto id = create_node(conn(), labels, properties);
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : NodeId(0);
  }
  // A failed ASSERT returns from this helper alone: the test is marked as failed, but the caller
  // runs on.
  void ok(Result<void> r) { ASSERT_TRUE(r) << r.error().to_string(); }

  // Index and full-text entries for a node that storage alone created.
  void index(NodeId id, Names labels, const PropertyMap& properties) {
    // Labels and properties are passed on as given, so a test can write an entry for a label the
    // node lacks or for a node that doesn't exist.
    ok(update_index_entries(conn(), id, labels, nullptr, properties));
    ok(sync_fts_rows(conn(), id, labels, nullptr, properties));
  }

  Result<std::vector<Row>> run(const PlanOp& plan, const Params& params = {},
                               std::uint64_t max_rows = 0) {
    // These are the row executor's operators (and its row limit): keep them off the slot pipeline.
    ExecutionContext ctx;
    ctx.force_row_executor = true;
    ctx.max_rows = max_rows;
    return run_plan(conn(), plan, ctx, &params);
  }

  // The ids bound under `variable`, in row order.
  std::vector<Value> ids(const Result<std::vector<Row>>& rows, std::string_view variable = "n") {
    // A failed run is recorded here and then yields an empty list, so a case that expects no rows
    // can't pass on an error.
    EXPECT_TRUE(rows) << error_text(rows);
    std::vector<Value> out;
    if (rows)
      for (const Row& row : *rows) out.push_back(*row.get(variable));
    return out;
  }

  // Rows bind a node's name to its id as a signed integer, hence the cast before comparing.
  static Value id(NodeId n) { return Value(static_cast<std::int64_t>(n.value)); }
};

TEST_F(ReadOperatorTest, ScanOrderAndLabels) {
  const NodeId a = node({"Person"}, PropertyMap{{"name", Value("a")}});
  const NodeId b = node({"City"});
  const NodeId c = node({"Person", "City"});
  const NodeId d = node({"Person"});
  EXPECT_EQ(ids(run(scan("", "n"))), (std::vector<Value>{id(a), id(b), id(c), id(d)}));
  EXPECT_EQ(ids(run(scan("Person", "n"))), (std::vector<Value>{id(a), id(c), id(d)}));
  EXPECT_EQ(ids(run(scan("person", "n"))), std::vector<Value>{});

  auto rows = run(scan("Person", "n"));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->front().columns(), new_row_with_node(*get_node(conn(), a), "n").columns());

  // A bare scan is a plan the slot pipeline accepts: the row limit leaves it alone.
  EXPECT_EQ(ids(run(scan("Person", "n"), {}, 2)).size(), 3u);
}

TEST_F(ReadOperatorTest, IdLookupTakesNonNegativeWholeNumbers) {
  node({"A"});
  const NodeId b = node({"B"});
  const std::int64_t raw = static_cast<std::int64_t>(b.value);
  // If the id is 2, then 2 and 2.0 find the node, while 2.5, -1, the text "2" and null give no
  // rows rather than an error.
  const std::vector<Value> found{id(b)};
  const std::vector<Value> none;
  struct Case {
    const char* name;
    Expr id_expr;
    std::vector<Value> expected;
  } cases[] = {
      {"integer", lit(raw), found},
      {"float with an exact integer value", litf(static_cast<double>(raw)), found},
      {"parameter", param("id"), found},
      {"fraction", litf(static_cast<double>(raw) + 0.5), none},
      {"negative", lit(-1), none},
      {"text", lits(std::to_string(raw)), none},
      {"null", null_lit(), none},
      {"no such node", lit(raw + 100), none},
  };
  const Params params{{"id", Value(raw)}};
  for (const Case& c : cases) {
    EXPECT_EQ(ids(run(IdLookupOp{"n", c.id_expr}, params)), c.expected) << c.name;
  }
  EXPECT_EQ(error_text(run(IdLookupOp{"n", param("missing")})),
            "ArgumentError(MissingParameter) at runtime: unresolved parameter: $missing\n  hint: "
            "pass `missing` in the params of query(cypher, params) or execute(cypher, params)");
}

class IndexLookupTest : public ReadOperatorTest {
 protected:
  void SetUp() override {
    ReadOperatorTest::SetUp();
    const Names props{"name", "age"};
    // Created before any node, so that the entries written by person() have an index to go into.
    // Its property order is the one lookup() repeats in its plan.
    ok(create_property_index(conn(), "Person", props));
  }
  // A Person with an index entry.
  NodeId person(PropertyMap properties) {
    const NodeId n = node({"Person"}, properties);
    index(n, {"Person"}, properties);
    return n;
  }
  // The keys may cover just the first indexed property: name alone is enough to find both Anns.
  // The residual is a further condition on the nodes found.
  static PlanOp lookup(std::vector<std::pair<std::string, IndexKeyValue>> keys,
                       std::optional<Expr> residual = std::nullopt) {
    return IndexLookupOp{"Person", "n", {"name", "age"}, std::move(keys), std::move(residual)};
  }
  static IndexKeyValue literal(LiteralValue v) { return IndexKeyValue(std::move(v)); }
  static IndexKeyValue text(std::string v) { return IndexKeyValue(LiteralValue(std::move(v))); }
};

TEST_F(IndexLookupTest, FindsWhatTheEqualityWould) {
  const NodeId ann30 = person(PropertyMap{{"name", Value("Ann")}, {"age", Value(30)}});
  const NodeId bob1 = person(PropertyMap{{"name", Value("Bob")}, {"age", Value(1.0)}});
  const NodeId ann40 = person(PropertyMap{{"name", Value("Ann")}, {"age", Value(40)}});
  // Minus zero and zero compare equal but differ in their bits, so the index key has to treat them
  // alike for 0.0 to find this node.
  const NodeId zero = person(PropertyMap{{"name", Value("Zed")}, {"age", Value(-0.0)}});
  // This person's name is null, and the null lookup must not match it, just as null = null is not
  // true in a filter.
  person(PropertyMap{{"name", Value()}, {"age", Value(1)}});
  using K = std::vector<std::pair<std::string, IndexKeyValue>>;
  const std::vector<Value> none;
  struct Case {
    const char* name;
    K keys;
    std::vector<Value> expected;
  } cases[] = {
      {"one key of two", K{{"name", text("Ann")}}, {id(ann30), id(ann40)}},
      {"both keys", K{{"name", text("Ann")}, {"age", literal(std::int64_t{40})}}, {id(ann40)}},
      {"parameter", K{{"name", IndexKeyParameter{"who"}}}, {id(bob1)}},
      {"integer finds float",
       K{{"name", text("Bob")}, {"age", literal(std::int64_t{1})}},
       {id(bob1)}},
      {"zero finds minus zero", K{{"name", text("Zed")}, {"age", literal(0.0)}}, {id(zero)}},
      {"null finds nothing", K{{"name", literal(LiteralValue())}}, none},
      {"text is not a number", K{{"name", text("Bob")}, {"age", text("1")}}, none},
  };
  const Params params{{"who", Value("Bob")}};
  for (const Case& c : cases) EXPECT_EQ(ids(run(lookup(c.keys), params)), c.expected) << c.name;

  EXPECT_EQ(error_text(run(lookup(K{{"name", IndexKeyParameter{"who"}}}))),
            "ArgumentError(MissingParameter) at runtime: missing parameter: $who");
}

TEST_F(IndexLookupTest, ResidualLabelAndStaleEntries) {
  using K = std::vector<std::pair<std::string, IndexKeyValue>>;
  const PropertyMap props{{"name", Value("Ann")}, {"age", Value(30)}};
  const NodeId kept = person(props);
  // An entry whose node no longer carries the label is passed over.
  const NodeId other = node({"Robot"}, props);
  index(other, {"Person"}, props);
  // The index now holds two entries for Ann, and the label on the record decides: only kept comes
  // back.
  EXPECT_EQ(ids(run(lookup(K{{"name", text("Ann")}}))), std::vector<Value>{id(kept)});
  EXPECT_EQ(ids(run(lookup(K{{"name", text("Ann")}}, litb(true)))), std::vector<Value>{id(kept)});
  EXPECT_EQ(ids(run(lookup(K{{"name", text("Ann")}}, null_lit()))), std::vector<Value>{});

  // An entry whose node is gone fails the query.
  index(NodeId(999), {"Person"}, props);
  // kept still matches, yet the one dangling entry costs the whole result.
  EXPECT_EQ(error_text(run(lookup(K{{"name", text("Ann")}}))), "node not found: NodeId(999)");
}

// A lookup binding only some of a node's parts reads each record as a whole read does: it finds
// the same nodes, and a missing row or a record a whole read refuses fails it alike, even when
// the fault lies in a property it does not bind.
TEST_F(IndexLookupTest, NarrowedReadsFindAndFailAsWholeReads) {
  using K = std::vector<std::pair<std::string, IndexKeyValue>>;
  // note is in neither the index nor the narrowed reads below, so a fault placed in it shows
  // whether the rest of the record is still checked.
  const PropertyMap ann{{"name", Value("Ann")}, {"age", Value(30)}, {"note", Value("fine")}};
  const NodeId first = person(ann);
  // Stored between the two matches with a Person entry but a Robot label. Even the case that binds
  // the id alone has to look at the labels to skip it.
  const NodeId robot = node({"Robot"}, ann);
  index(robot, {"Person"}, ann);
  const NodeId second = person(ann);
  const auto reads_of = [](bool whole, bool labels, Names properties) {
    BindingReads reads;
    reads.whole = whole;
    reads.labels = labels;
    reads.properties = std::move(properties);
    return reads;
  };
  struct Case {
    const char* name;
    BindingReads reads;
  } cases[] = {
      {"whole", reads_of(true, false, {})},
      {"one property", reads_of(false, false, {"age"})},
      {"id alone", reads_of(false, false, {})},
      {"labels and an absent property", reads_of(false, true, {"zz"})},
  };
  const auto run_with = [&](const BindingReads& reads) {
    PlanOp plan = lookup(K{{"name", text("Ann")}});
    plan.as<IndexLookupOp>()->reads = reads;
    return run(plan);
  };
  for (const Case& c : cases) {
    const auto rows = run_with(c.reads);
    EXPECT_EQ(ids(rows), (std::vector<Value>{id(first), id(second)})) << c.name;
    if (rows && !rows->empty() && (c.reads.whole || !c.reads.properties.empty())) {
      const std::string read = c.reads.whole ? "age" : c.reads.properties.front();
      // Whole and age read 30 from the second row. The node has no zz, but the column must still
      // be bound, as null, because the result of get is dereferenced.
      EXPECT_EQ(*(*rows)[1].get("n." + read), read == "age" ? Value(30) : Value()) << c.name;
    }
  }

  // The record of the second Ann, its unbound "note" made invalid UTF-8: every read fails on it.
  Bytes record = *node_record_to_bytes({"Person"}, ann);
  // The text lies in the record as plain bytes, so it can be searched for. 0xff never occurs in
  // valid UTF-8, and overwriting one byte keeps the record's length, so only the content of note
  // goes wrong.
  const std::string_view fine = "fine";
  const auto at = std::search(record.begin(), record.end(), fine.begin(), fine.end());
  ASSERT_NE(at, record.end());
  *at = 0xff;
  ok(put_node_value(conn(), second, record));
  for (const Case& c : cases) {
    EXPECT_NE(error_text(run_with(c.reads)).find("serialization error"), std::string::npos)
        << c.name << ": " << error_text(run_with(c.reads));
  }
  // Puts the good record back, so that the failure checked next comes from the entry for node 999
  // and not from this one.
  ok(put_node_value(conn(), second, *node_record_to_bytes({"Person"}, ann)));

  // An entry whose node is gone fails the lookup, after the nodes before it bound fine.
  index(NodeId(999), {"Person"}, ann);
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(run_with(c.reads)), "node not found: NodeId(999)") << c.name;
  }
}

class FullTextLookupTest : public ReadOperatorTest {
 protected:
  NodeId doc(std::string_view label, Value body) {
    const PropertyMap props{{"body", std::move(body)}};
    const NodeId n = node({std::string(label)}, props);
    index(n, {std::string(label)}, props);
    return n;
  }
  // Mode 0 asks for texts that contain the query, 1 for those that start with it and 2 for those
  // that end with it.
  static PlanOp lookup(Expr query, std::uint8_t mode, std::string label = "Doc",
                       std::optional<Expr> residual = std::nullopt) {
    return FullTextLookupOp{std::move(label),    "d", "body", std::move(query),
                            std::move(residual), mode};
  }
  // (id, score) of each row.
  std::vector<std::pair<Value, Value>> hits(const PlanOp& plan, const Params& params = {}) {
    auto rows = run(plan, params);
    EXPECT_TRUE(rows) << error_text(rows);
    std::vector<std::pair<Value, Value>> out;
    if (rows)
      for (const Row& row : *rows) out.emplace_back(*row.get("d"), *row.get("d.__fts_score"));
    return out;
  }
};

TEST_F(FullTextLookupTest, IndexAnswersWithScoresAndRechecksPrefixAndSuffix) {
  // Comes before the documents, because doc() writes their full-text rows as it stores them.
  ok(create_fts_index(conn(), "Doc", "body", FulltextKind::Trigram));
  const NodeId starts = doc("Doc", Value("graph databases"));
  const NodeId middle = doc("Doc", Value("a graph"));
  doc("Doc", Value("nothing"));

  auto found = hits(lookup(lits("graph"), 0));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].first, id(starts));
  EXPECT_EQ(found[1].first, id(middle));
  for (const auto& [n, score] : found) EXPECT_GT(score.as<double>(), 0.0);

  const auto first = [](const std::vector<std::pair<Value, Value>>& h) {
    std::vector<Value> out;
    for (const auto& [n, score] : h) out.push_back(n);
    return out;
  };
  // Both texts contain "graph", so mode 0 returned two nodes; the re-check leaves "graph
  // databases" for the prefix and "a graph" for the suffix.
  EXPECT_EQ(first(hits(lookup(lits("graph"), 1))), std::vector<Value>{id(starts)});
  EXPECT_EQ(first(hits(lookup(lits("graph"), 2))), std::vector<Value>{id(middle)});
  EXPECT_EQ(first(hits(lookup(lits("graph"), 0, "Doc", null_lit()))), std::vector<Value>{});

  // A property that has become a number since it was indexed is passed over.
  ok(set_node_property(conn(), middle, "body", Value(7)));
  // index() isn't called after the change, so the lookup has to judge by the current property, not
  // by what was indexed. The same query gave both nodes above.
  EXPECT_EQ(first(hits(lookup(lits("graph"), 0))), std::vector<Value>{id(starts)});
}

TEST_F(FullTextLookupTest, ShortTextsScanTheLabelWithoutAnIndex) {
  // Once lower-cased, "ABcd" contains and starts with "ab" but doesn't end with it, while "cab"
  // contains it and ends with it.
  const NodeId ab = doc("Note", Value("ABcd"));
  const NodeId cab = doc("Note", Value("cab"));
  // A number is no text: even the empty search, which matches both texts of this label, must leave
  // it out.
  doc("Note", Value(12));
  doc("Other", Value("ab"));
  struct Case {
    const char* name;
    std::string text;
    std::uint8_t mode;
    std::vector<Value> expected;
  } cases[] = {
      {"contains", "ab", 0, {id(ab), id(cab)}},
      {"starts with, compared lower-cased", "ab", 1, {id(ab)}},
      {"ends with", "Ab", 2, {id(cab)}},
      {"empty text", "", 0, {id(ab), id(cab)}},
  };
  for (const Case& c : cases) {
    std::vector<Value> got;
    for (const auto& [n, score] : hits(lookup(lits(c.text), c.mode, "Note"))) {
      got.push_back(n);
      EXPECT_EQ(score, Value(0.0)) << c.name;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// A case-insensitive index finds 'ABCdef' for 'abc'; the STARTS WITH re-check must keep it.
TEST_F(FullTextLookupTest, PrefixRecheckKeepsWhatACaseInsensitiveIndexFinds) {
  ok(create_fts_index(conn(), "Doc", "body", FulltextKind::TrigramCi));
  const NodeId upper = doc("Doc", Value("ABCdef"));
  // Contains "abc", but not at the start, so the re-check has to drop it.
  doc("Doc", Value("xabc"));
  auto found = hits(lookup(lits("abc"), 1));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, id(upper));
}

// A search text that is no text makes the text test Null for every node, as in the filter the
// lookup stands for: the residual, which holds that test, answers for each node of the label.
TEST_F(FullTextLookupTest, SearchTextNullOrNoText) {
  const NodeId graph = doc("Doc", Value("graph"));
  doc("Other", Value("graph"));
  const Params params{{"q", Value()}, {"n", Value(42)}};
  // Neither null nor the number 42 is an error, and with no residual to keep a node the result is
  // empty. This holds although the test creates no full-text index.
  EXPECT_TRUE(hits(lookup(param("q"), 0), params).empty());
  EXPECT_TRUE(hits(lookup(param("n"), 0), params).empty());
  // A residual of true keeps the Doc node; the Other node shows that the label still limits the
  // scan.
  const auto found = hits(lookup(param("n"), 1, "Doc", litb(true)), params);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, id(graph));
  // This search text does need the index, so its absence is reported, whereas the two-letter and
  // empty searches above did without one.
  EXPECT_EQ(error_text(run(lookup(lits("graph"), 0))),
            "index not found: :Doc(body)\n  hint: no fulltext index on this (label, property)");
}

TEST_F(ReadOperatorTest, FilterKeepsOnlyTrue) {
  const Params params{{"xs", Value(ValueList{Value(1), Value(2)})}};
  const PlanOp rows = unwind(param("xs"), "x", single_row());
  EXPECT_EQ(ids(run(filter(litb(true), rows), params), "x"),
            (std::vector<Value>{Value(1), Value(2)}));
  // The integer 1 isn't read as true, nor is it an error: its rows are dropped like those of false
  // and null.
  for (Expr dropping : {litb(false), null_lit(), lit(1)}) {
    EXPECT_EQ(ids(run(filter(dropping, rows), params), "x"), std::vector<Value>{});
  }
}

TEST_F(ReadOperatorTest, UnwindCases) {
  const Node person{node({"Person"}, PropertyMap{{"name", Value("a")}}),
                    {"Person"},
                    PropertyMap{{"name", Value("a")}}};
  const Edge knows{NodeId(1), NodeId(2), "KNOWS", PropertyMap{{"w", Value(0.5)}}};
  Edge known = knows;
  // Only a relationship with its seq set gets the x.__edge_seq column; knows leaves it unset, and
  // its expected columns have none.
  known.seq = 4;
  struct Case {
    const char* name;
    Value list;
    // Null and the empty list give no rows at all, while a list holding one null gives one row
    // with x bound to null.
    std::vector<Columns> expected;
  } cases[] = {
      {"null", Value(), {}},
      {"empty list", Value(ValueList{}), {}},
      {"list of null", Value(ValueList{Value()}), {Columns{{"x", Value()}}}},
      {"values in order",
       Value(ValueList{Value(1), Value("b")}),
       {Columns{{"x", Value(1)}}, Columns{{"x", Value("b")}}}},
      {"node bound as MATCH binds it",
       Value(ValueList{Value(person)}),
       {new_row_with_node(person, "x").columns()}},
      {"relationship with its hidden columns",
       Value(ValueList{Value(knows)}),
       {Columns{{"x", Value(knows)},
                {"x.__src", Value(1)},
                {"x.__dst", Value(2)},
                {"x.__type", Value("KNOWS")},
                {"x.w", Value(0.5)}}}},
      {"relationship that knows its seq",
       Value(ValueList{Value(known)}),
       {Columns{{"x", Value(known)},
                {"x.__src", Value(1)},
                {"x.__dst", Value(2)},
                {"x.__type", Value("KNOWS")},
                {"x.w", Value(0.5)},
                {"x.__edge_seq", Value(4)}}}},
  };
  for (const Case& c : cases) {
    auto rows = run(unwind(param("xs"), "x", single_row()), Params{{"xs", c.list}});
    ASSERT_TRUE(rows) << c.name << ": " << error_text(rows);
    EXPECT_EQ(columns_of(*rows), c.expected) << c.name;
  }
  // A number fails the query instead of counting as a list of one, although null passed above as
  // if it were empty.
  EXPECT_EQ(error_text(run(unwind(lit(5), "x", single_row()))),
            "SemanticError(Other) at semantic analysis: UNWIND requires a list, got: 5");
}

}  // namespace
}  // namespace tessaryn::cypher
