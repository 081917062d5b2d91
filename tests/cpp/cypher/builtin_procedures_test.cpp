/*
 * Runs the built-in procedures db.counts, db.indexes and fts.search against a real graph file and
 * compares their rows, order and error texts. The first fixture wraps node creation and
 * execute_builtin; the second builds on it with documents and full-text indexes for the search
 * tests. Signatures are looked up separately by builtin_signature, which answers an unknown name
 * with an empty optional, while execute_builtin throws on one. The full-text error builders are
 * also tested directly, without a database.
 */
#include "cypher/builtin_procedures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "stats.h"
#include "storage/edge.h"
#include "storage/fts.h"
#include "storage/graph_db.h"
#include "storage/index.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

using Columns = std::vector<std::pair<std::string, Value>>;
using Names = std::vector<std::string>;

class BuiltinProceduresTest : public testing::GraphDbTest {
 protected:
  NodeId node(Names labels, PropertyMap properties = {}) {
    auto id = create_node(conn(), labels, properties);
    // The function returns a value, so it cannot use ASSERT; on failure it records the error and
    // returns id 0. The streamed error is evaluated only when the check fails.
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : NodeId(0);
  }

  // A failed ASSERT returns from this helper only, so the calling test goes on, although it is
  // marked as failed.
  void ok(Result<void> r) { ASSERT_TRUE(r) << r.error().to_string(); }

  Result<std::vector<ProcedureRow>> call(std::string_view name, std::vector<Value> args = {}) {
    return execute_builtin(conn(), name, args);
  }

  // The rows' columns, each in the order the procedure gives them.
  std::vector<Columns> columns(std::string_view name) {
    auto rows = call(name);
    EXPECT_TRUE(rows) << name << ": " << rows.error().to_string();
    std::vector<Columns> out;
    // EXPECT above does not stop the function, so a failed call must be kept from the loop; it
    // gives an empty list.
    if (rows)
      for (ProcedureRow& row : *rows) out.push_back(std::move(row.columns));
    return out;
  }
};

// Upper case, a trailing space, a bare prefix and the empty name all find nothing: the lookup
// neither folds case nor trims.
TEST(BuiltinSignatureTest, NamesMatchByteForByte) {
  using Fields = std::vector<ProcedureField>;
  // The argument list of the procedures that take none.
  const Fields none;
  struct Case {
    std::string name;
    std::optional<ProcedureSignature> expected;
  } cases[] = {
      {"db.counts",
       ProcedureSignature{none, {{"kind", "STRING?"}, {"name", "STRING?"}, {"count", "INTEGER?"}}}},
      {"db.indexes",
       ProcedureSignature{none,
                          {{"label", "STRING?"}, {"property", "STRING?"}, {"kind", "STRING?"}}}},
      {"fts.search",
       ProcedureSignature{{{"label", "STRING?"}, {"property", "STRING?"}, {"query", "STRING?"}},
                          {{"node", "NODE?"}, {"score", "FLOAT?"}}}},
      {"DB.COUNTS", std::nullopt},
      {"Fts.search", std::nullopt},
      {"db.counts ", std::nullopt},
      {"db", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(builtin_signature(c.name), c.expected) << c.name;
}

// An unknown name is thrown as InternalError and not returned in the Result, so callers must make
// sure that the name is a known one before they execute it.
TEST_F(BuiltinProceduresTest, UnknownNameIsABrokenInvariant) {
  try {
    (void)call("DB.COUNTS");
    // Reached only if the call returned instead of throwing.
    FAIL() << "no internal error";
  } catch (const InternalError& e) {
    EXPECT_NE(std::string(e.what()).find("execute_builtin called with unknown name `DB.COUNTS`"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(BuiltinProceduresTest, CountsLabelsThenEdgeTypesInByteOrder) {
  EXPECT_EQ(columns("db.counts"), std::vector<Columns>{});

  // The nodes are made in the order b, B, B, a, so rows in creation order would fail. In byte
  // order capitals come before small letters, which gives B, a, b; T comes last although its byte
  // is below that of a, because edge types follow all labels.
  node({"b"});
  NodeId big_b = node({"B"});
  node({"B"});
  NodeId a = node({"a"});
  ASSERT_TRUE(create_edge(conn(), big_b, a, "T", {}));
  ok(delete_node(conn(), node({"Gone"})));  // its counter falls to zero and goes
  EXPECT_EQ(columns("db.counts"), (std::vector<Columns>{
                                      {{"kind", "label"}, {"name", "B"}, {"count", 2}},
                                      {{"kind", "label"}, {"name", "a"}, {"count", 1}},
                                      {{"kind", "label"}, {"name", "b"}, {"count", 1}},
                                      {{"kind", "edge_type"}, {"name", "T"}, {"count", 1}},
                                  }));

  // An unsigned counter beyond the signed range keeps its bits.
  ok(set_edge_type_count(conn(), "T", std::uint64_t{1} << 63));
  // 2^63 has only the top bit set, and the same bits read as a signed integer are INT64_MIN.
  EXPECT_EQ(columns("db.counts").back(),
            (Columns{{"kind", "edge_type"}, {"name", "T"}, {"count", INT64_MIN}}));
}

TEST_F(BuiltinProceduresTest, IndexesPropertyIndexesFirstOneRowPerProperty) {
  EXPECT_EQ(columns("db.indexes"), std::vector<Columns>{});

  // Full-text indexes made first still come after every property index.
  ok(create_fts_index(conn(), "Doc", "title", FulltextKind::Trigram));
  // Within each group the rows follow the order of creation, not of names: Person comes before
  // City, and title before body. An index over several properties gives one row for each, and the
  // multi-property full-text index reports the same kind as a single word index.
  ok(create_fts_index(conn(), "Doc", "body", FulltextKind::TrigramCi));
  ok(create_fts_index(conn(), "Doc", "tag", FulltextKind::Word));
  ok(create_fts_multi_index(conn(), "Post", Names{"title", "body"}));
  ok(create_property_index(conn(), "Person", Names{"name", "age"}));
  ok(create_property_index(conn(), "City", Names{"name"}));
  auto row = [](std::string label, std::string property, std::string kind) {
    return Columns{{"label", label}, {"property", property}, {"kind", kind}};
  };
  EXPECT_EQ(columns("db.indexes"), (std::vector<Columns>{
                                       row("Person", "name", "btree"),
                                       row("Person", "age", "btree"),
                                       row("City", "name", "btree"),
                                       row("Doc", "title", "fulltext"),
                                       row("Doc", "body", "fulltext_ci"),
                                       row("Doc", "tag", "fulltext_word"),
                                       row("Post", "title", "fulltext_word"),
                                       row("Post", "body", "fulltext_word"),
                                   }));
}

// A file with one case-insensitive trigram index on Doc(body), a word index over Post(title,
// body), two trigram indexes on Pair and a word index on Note(text).
class FtsSearchTest : public BuiltinProceduresTest {
 protected:
  void SetUp() override {
    BuiltinProceduresTest::SetUp();
    // The nodes are made first and the indexes last, so the indexes are filled from stored nodes.
    // The order also fixes the ids: goodbye_ is node 2, which a later test addresses by its raw
    // key.
    hello_ = node({"Doc"}, {{"body", Value("Say Hello")}}).value;
    goodbye_ = node({"Doc"}, {{"body", Value("goodbye")}}).value;
    graph_title_ = node({"Post"}, {{"title", Value("graph")}, {"body", Value("x")}}).value;
    graph_body_ = node({"Post"}, {{"title", Value("y")}, {"body", Value("graph")}}).value;
    // The two notes differ in how often the word occurs and in length, so that their ranks differ
    // clearly: one match in a long text against three in a short one.
    once_ =
        node({"Note"}, {{"text", Value("one graph among many other words in a long note")}}).value;
    thrice_ = node({"Note"}, {{"text", Value("graph graph graph")}}).value;
    ok(create_fts_index(conn(), "Doc", "body", FulltextKind::TrigramCi));
    ok(create_fts_multi_index(conn(), "Post", Names{"title", "body"}));
    // Two separate indexes on one label make a search with * ambiguous, which the error test
    // needs. No node has this label.
    ok(create_fts_index(conn(), "Pair", "a", FulltextKind::Trigram));
    ok(create_fts_index(conn(), "Pair", "b", FulltextKind::Trigram));
    ok(create_fts_index(conn(), "Note", "text", FulltextKind::Word));
  }

  // The node ids of a search, in result order; every score must be positive and the scores
  // must not rise.
  std::vector<std::uint64_t> search(std::vector<Value> args) {
    // The description is made before the arguments are moved into the call.
    std::string what = Value(ValueList(args)).debug_string();
    auto rows = call("fts.search", std::move(args));
    EXPECT_TRUE(rows) << what << ": " << rows.error().to_string();
    std::vector<std::uint64_t> ids;
    // Starts at infinity so that the first score passes the comparison.
    double last = INFINITY;
    // A failed call has already been recorded above; the empty vector then skips the loop.
    for (const ProcedureRow& row : rows ? *rows : std::vector<ProcedureRow>{}) {
      EXPECT_EQ(row.columns.size(), 2u);
      const Node& n = row.get("node")->as<Node>();
      double score = row.get("score")->as<double>();
      // FTS5's own rank is lower for a better match. The score runs the other way: it is positive,
      // and falls from row to row.
      EXPECT_GT(score, 0) << what;
      EXPECT_LE(score, last) << what;
      last = score;
      ids.push_back(n.id.value);
    }
    return ids;
  }

  // Returns a fixed text on success, so a call that unexpectedly works shows up as a plain
  // mismatch of strings.
  std::string error(std::vector<Value> args) {
    auto rows = call("fts.search", std::move(args));
    return rows ? std::string("no error") : rows.error().to_string();
  }

  std::uint64_t hello_, goodbye_, graph_title_, graph_body_, once_, thrice_;
};

TEST_F(FtsSearchTest, FindsRankedNodes) {
  using Ids = std::vector<std::uint64_t>;
  struct Case {
    std::vector<Value> args;
    Ids expected;
    bool any_order = false;  // equal ranks: the order among them is FTS5's
  } cases[] = {
      {{"Doc", "body", "hello"}, {hello_}},
      {{"Doc", "*", "hello"}, {hello_}},
      {{"Doc", "body", "hello", 42, Value()}, {hello_}},  // arguments after the third ignored
      {{"Doc", "body", "zzz"}, {}},
      // a single-property table takes the query as it is, FTS5 operators included
      {{"Doc", "body", "hello OR goodbye"}, {hello_, goodbye_}, true},
      // a property of a multi-property table limits the search to its column
      {{"Post", "body", "graph"}, {graph_body_}},
      {{"Post", "title", "graph"}, {graph_title_}},
      {{"Post", "*", "graph"}, {graph_title_, graph_body_}, true},
      // best match first
      {{"Note", "text", "graph"}, {thrice_, once_}},
  };
  for (Case& c : cases) {
    std::string what = Value(ValueList(c.args)).debug_string();
    Ids ids = search(std::move(c.args));
    // Sorting the ids makes the comparison independent of rank, so the expected list must be
    // ascending. It is, because ids rise in the order SetUp creates the nodes.
    if (c.any_order) std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.expected) << what;
  }

  auto rows = call("fts.search", {"Doc", "body", "hello"});
  ASSERT_TRUE(rows);
  // The node column holds the whole node with its labels and properties, not only its id.
  EXPECT_EQ(rows->front().get("node")->as<Node>(),
            (Node{NodeId(hello_), {"Doc"}, {{"body", Value("Say Hello")}}}));
}

// The query is bound unchanged behind the column: text inside it cannot close the column's
// group and open one on another column.
TEST_F(FtsSearchTest, QueryCannotLeaveItsColumn) {
  // If the text were simply pasted into body:(...), the query would become body:(x) OR
  // title:(graph) and would match graph_title_ through its title.
  auto rows = call("fts.search", {"Post", "body", "x) OR title:(graph"});
  // Either outcome is accepted: FTS5 may reject the text as malformed, or run it without a match
  // from the other column. The early return keeps the loop from reading a failed result.
  if (!rows) {
    EXPECT_TRUE(rows.error().to_string().starts_with(
        "ProcedureError(Other) at runtime: fts.search: error iterating fulltext rows: "))
        << rows.error().to_string();
    return;
  }
  for (const ProcedureRow& row : *rows)
    EXPECT_NE(row.get("node")->as<Node>().id.value, graph_title_) << "matched only in title";
}

TEST_F(FtsSearchTest, RowsOfVanishedNodesAreSkipped) {
  ok(delete_node(conn(), NodeId(hello_)));  // its full-text row stays behind
  // A full-text row whose node is gone gives neither a result nor an error.
  EXPECT_EQ(search({"Doc", "body", "hello"}), std::vector<std::uint64_t>{});
  // Skipping does not end the search: the other match is still returned.
  EXPECT_EQ(search({"Doc", "body", "hello OR goodbye"}), std::vector<std::uint64_t>{goodbye_});
}

TEST_F(FtsSearchTest, AnotherNodeReadFailureEndsTheCall) {
  // Replaces the stored record of goodbye_, node 2, with a byte that does not decode. The node's
  // row still exists, so this is not the vanished node that a search skips.
  exec("UPDATE nodes SET value = x'c1' WHERE key = x'0000000000000002'");
  auto rows = call("fts.search", {"Doc", "body", "goodbye"});
  ASSERT_FALSE(rows);
  // The kind must differ from NodeNotFound, so that a damaged record is not mistaken for a deleted
  // node.
  EXPECT_NE(rows.error().kind(), ErrorKind::NodeNotFound) << rows.error().to_string();
}

TEST_F(FtsSearchTest, Errors) {
  // The same message covers a missing argument, a null and a value of another type. The checks run
  // in the order label, property, query, so the first wrong argument decides the error.
  const std::string label = "TypeError(Other) at runtime: fts.search: label must be a string";
  const std::string property = "TypeError(Other) at runtime: fts.search: property must be a string";
  const std::string query = "TypeError(Other) at runtime: fts.search: query must be a string";
  struct Case {
    std::vector<Value> args;
    std::string expected;
  } cases[] = {
      {{}, label},
      {{Value()}, label},
      {{1, "body", "hello"}, label},
      {{"Doc"}, property},
      {{"Doc", Value(), "hello"}, property},
      {{"Doc", "body"}, query},
      {{"Doc", "body", ValueList{Value("hello")}}, query},
      // the label is checked before the property, the property before the query
      {{Value(), 1, 2}, label},
      {{"Pair", "*", "abc"},
       "ProcedureError(Other) at runtime: fts.search('*'): label `Pair` has multiple FTS indexes; "
       "specify a property to disambiguate"},
      {{"Nix", "*", "x"}, "index not found: :Nix(*)\n  hint: no fulltext index on label `Nix`"},
      {{"Doc", "title", "x"},
       "index not found: :Doc(title)\n  hint: no fulltext index covers this (label, property)"},
      {{"doc", "body", "x"},
       "index not found: :doc(body)\n  hint: no fulltext index covers this (label, property)"},
      {{"Doc\" x", "*", "x"},
       "index not found: :Doc\" x(*)\n  hint: no fulltext index on label `Doc\" x`"},
  };
  // The description is taken first because the arguments are moved out of the case. Labels are
  // matched by exact case, so "doc" finds no index although "Doc" has one, and a quote inside a
  // label is reported unchanged.
  for (Case& c : cases) {
    std::string what = Value(ValueList(c.args)).debug_string();
    EXPECT_EQ(error(std::move(c.args)), c.expected) << what;
  }

  // A malformed FTS5 query fails when the first row is fetched; the hint keeps it as written.
  std::string malformed = error({"Note", "text", "AND ("});
  // Only the start and the end are fixed; the part between them is the database's own message.
  EXPECT_TRUE(malformed.starts_with(
      "ProcedureError(Other) at runtime: fts.search: error iterating fulltext rows: "))
      << malformed;
  EXPECT_TRUE(malformed.ends_with("\n  hint: query was: AND (")) << malformed;
  // The message goes straight into the procedure error, without a general storage error wrapped
  // around it.
  EXPECT_EQ(malformed.find("storage error"), std::string::npos) << malformed;
}

// The builders are called directly because the malformed query in the test above reaches only the
// iterate form; the prepare and syntax forms are not produced by the searches here. Each one keeps
// the query as written in its hint.
TEST(FtsStatementErrorTest, MessagesAndHint) {
  struct Case {
    Error error;
    std::string expected;
  } cases[] = {
      {fts_prepare_error("a b", "no such table"),
       "ProcedureError(Other) at runtime: fts.search: failed to prepare fulltext query: no such "
       "table\n  hint: query was: a b"},
      {fts_query_syntax_error("a b", "bad"),
       "ProcedureError(Other) at runtime: fts.search: invalid fulltext query syntax (fts5): bad\n"
       "  hint: query was: a b"},
      {fts_iterate_error("AND (", "fts5: syntax error near \"\""),
       "ProcedureError(Other) at runtime: fts.search: error iterating fulltext rows: fts5: syntax "
       "error near \"\"\n  hint: query was: AND ("},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.to_string(), c.expected);
}

}  // namespace
}  // namespace tessaryn::cypher
