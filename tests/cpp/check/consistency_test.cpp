/*
 * Builds a small graph through the storage calls, then damages it with raw SQL and checks that
 * check_consistency names the damage. The fixture's helpers turn failed results into exceptions,
 * and the tests compare the report's counts and problem lines. Each damage is undone before the
 * next, so all cases start from the same graph. The SQL spells out keys by id and sequence number,
 * and so depends on the order in which SetUp creates nodes and edges.
 */
#include "check/consistency.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/edge.h"
#include "storage/fts.h"
#include "storage/graph_db.h"
#include "storage/index.h"
#include "storage/node.h"
#include "types.h"

namespace tessaryn {
namespace {

using Names = std::vector<std::string>;

// A small graph with every kind of index, built through the storage calls; the indexes are made
// last, so they are filled from a scan of the stored nodes.
class ConsistencyTest : public testing::GraphDbTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because everything below uses conn(). The nodes then get ids 1,
    // 2 and 3 in the order of creation, and the edges seq 0, 1 and 2; the keys in the damage table
    // rely on both.
    GraphDbTest::SetUp();
    ann_ = node({"Person"},
                {{"name", "Ann"}, {"age", 30}, {"city", "Oslo"}, {"bio", "likes graph databases"}});
    // Bob carries both labels, so he is in the Person property indexes and in the Doc full-text
    // index. He has no bio, and so no row in the index on that property.
    bob_ = node({"Person", "Doc"},
                {{"name", "Bob"}, {"age", 40}, {"city", "Rome"}, {"body", "writes about Rome"}});
    doc_ = node({"Doc"}, {{"title", "Notes"}, {"body", "full text search"}});
    edge(ann_, bob_, "KNOWS", {{"since", 2020}});
    edge(ann_, bob_, "KNOWS", {});
    edge(doc_, ann_, "CITES", {});
    ok(create_property_index(conn(), "Person", Names{"name"}));
    ok(create_property_index(conn(), "Person", Names{"city", "age"}));
    ok(create_fts_index(conn(), "Person", "bio", FulltextKind::Trigram));
    ok(create_fts_multi_index(conn(), "Doc", Names{"title", "body"}));
  }

  template <class T>
  T ok(Result<T> r) {
    // Throws because a gtest ASSERT can only be used in a function that returns void, and this one
    // returns the value. The exception ends the test as failed.
    if (!r) throw std::runtime_error(r.error().to_string());
    // Result<void> holds no value to move out, so that line must not be compiled for it.
    if constexpr (!std::is_void_v<T>) return std::move(*r);
  }

  std::uint64_t node(Names labels, PropertyMap props) {
    return ok(create_node(conn(), labels, props)).value;
  }
  void edge(std::uint64_t src, std::uint64_t dst, const char* type, PropertyMap props) {
    ok(create_edge(conn(), NodeId(src), NodeId(dst), type, props));
  }

  ConsistencyReport check() { return ok(check_consistency(conn())); }

  // Puts one problem on each line, so an expected text without a line break can only match within
  // a single problem.
  static std::string joined(const ConsistencyReport& report) {
    std::string out;
    for (const std::string& p : report.problems) out += p + "\n";
    return out;
  }

  std::uint64_t ann_ = 0, bob_ = 0, doc_ = 0;
};

TEST_F(ConsistencyTest, BuiltGraphIsConsistentAndCounted) {
  ConsistencyReport report = check();
  EXPECT_TRUE(report.ok()) << joined(report);
  EXPECT_EQ(report.nodes, 3u);
  EXPECT_EQ(report.edges, 3u);
  // The two KNOWS edges run between the same pair and share one link; CITES is the other. That
  // makes three edges but two links.
  EXPECT_EQ(report.links, 2u);
  // Counts links without an edge_props row; here each edge has its own row.
  EXPECT_EQ(report.seq0_links, 0u);
  EXPECT_EQ(report.index_entries, 4u);  // name and (city, age) of two persons
  EXPECT_EQ(report.fulltext_rows, 3u);  // Ann's bio; Bob's and the note's texts
  // The check changes nothing, and leaves no transaction open.
  EXPECT_TRUE(conn().is_autocommit());
  EXPECT_TRUE(check().ok());
}

TEST_F(ConsistencyTest, EachDamageIsReported) {
  struct Case {
    std::string damage;    // SQL run on the consistent graph
    std::string expected;  // a substring of one problem line
  };
  // Node ids: Ann 1, Bob 2, the note 3. Keys are written out whole: `||` would make text.
  const std::string ann_key = "x'0000000000000001'";
  // Node keys are the id as eight bytes, high byte first.
  const std::string bob_key = "x'0000000000000002'";
  // An adjacency key is a node id followed by the type's name. In adj_out the node is the source,
  // so Ann's key is used there; in adj_in it is the target, so Bob's key finds the same link.
  const std::string ann_knows = "x'00000000000000014b4e4f5753'";  // node 1, "KNOWS"
  const std::string bob_knows = "x'00000000000000024b4e4f5753'";
  // One damage can cause several problems, and each case looks for one of them: deleting Bob's
  // adj_in row appears twice, once for the edge without a link and once for the link that only
  // adj_out has. The next_ counters must lie above all values in use: with next_edge_seq at 1, the
  // edge of seq 1 is reported.
  const Case cases[] = {
      {"DELETE FROM \"node_idx$Person$name\" WHERE substr(key, -8) = " + ann_key,
       "index node_idx$Person$name: entry of node 1 missing"},
      {"INSERT INTO \"node_idx$Person$city$age\" VALUES (x'a10000000000000002', x'')",
       "index node_idx$Person$city$age: stray entry of node 2"},
      {"UPDATE \"node_fts$Person$bio\" SET content = 'other text' WHERE rowid = 1",
       "full-text node_fts$Person$bio: row of node 1 holds [\"other text\"], the node [\"likes "
       "graph databases\"]"},
      {"DELETE FROM node_fts_multi_Doc_1 WHERE rowid = 3",
       "full-text node_fts_multi_Doc_1: row of node 3 missing"},
      {"INSERT INTO \"node_fts$Person$bio\" (rowid, content) VALUES (3, 'not a person')",
       "full-text node_fts$Person$bio: stray row of node 3"},
      {"UPDATE \"node_fts$Person$bio_content\" SET c0 = 'words never indexed' WHERE id = 1",
       "full-text node_fts$Person$bio: FTS5 integrity check"},
      {"UPDATE metadata SET value = x'0000000000000005' WHERE key = 'stats:label_count:Person'",
       "label counter of `Person` is 5, a recount gives 2"},
      {"INSERT INTO metadata VALUES ('stats:label_count:Ghost', x'0000000000000001')",
       "label counter of `Ghost` is 1, a recount gives 0"},
      {"DELETE FROM metadata WHERE key = 'stats:edge_type_count:KNOWS'",
       "edge type counter of `KNOWS` is 0, a recount gives 2"},
      {"UPDATE metadata SET value = x'0001' WHERE key = 'stats:edge_type_count:CITES'",
       "edge type counter of `CITES` holds 2 bytes, not 8"},
      {"DELETE FROM adj_in WHERE key = " + bob_knows,
       "edge (1)-[:KNOWS]->(2) seq 0: no link in adj_in"},
      {"DELETE FROM adj_in WHERE key = " + bob_knows, "link (1)-[:KNOWS]->(2): in adj_out only"},
      {"DELETE FROM adj_out WHERE key = " + ann_knows, "link (1)-[:KNOWS]->(2): in adj_in only"},
      {"UPDATE adj_out SET value = x'0281' WHERE key = " + ann_knows,
       "adj_out of node 1 type KNOWS: the set's bytes are damaged"},
      {"UPDATE adj_out SET value = x'0200' WHERE key = " + ann_knows,
       "adj_out of node 1 type KNOWS: ids not strictly ascending"},
      {"DELETE FROM nodes WHERE key = " + bob_key,
       "edge (1)-[:KNOWS]->(2) seq 0: target node missing"},
      {"DELETE FROM nodes WHERE key = " + bob_key, "link (1)-[:KNOWS]->(2): target node missing"},
      {"UPDATE nodes SET label = 'Person' WHERE key = " + bob_key,
       "node 2: label column is \"Person\", the record's labels are \"Doc:Person\""},
      {"UPDATE nodes SET value = x'c1' WHERE key = " + ann_key,
       "node 1: the record does not decode"},
      {"UPDATE metadata SET value = x'0000000000000003' WHERE key = 'next_node_id'",
       "metadata: next_node_id is 3, but node 3 exists"},
      {"UPDATE metadata SET value = x'0000000000000001' WHERE key = 'next_edge_seq'",
       "edge (1)-[:KNOWS]->(2) seq 1: next_edge_seq is 1"},
      {"UPDATE metadata SET value = x'0000000000000000' WHERE key = 'next_edge_seq'",
       "edge (1)-[:KNOWS]->(2) seq 0: next_edge_seq is 0"},
      {"DELETE FROM metadata WHERE key = 'next_edge_seq'", "metadata: next_edge_seq is missing"},
      // The note's CITES of seq 2 given seq 0, which Ann's first KNOWS holds.
      {"UPDATE edge_props SET key = "
       "x'000000000000000300000000000000014349544553000000000000000000' WHERE key = "
       "x'000000000000000300000000000000014349544553000000000000000002'",
       "edge (3)-[:CITES]->(1) seq 0: the seq is held by edge (1)-[:KNOWS]->(2) too"},
      {"DELETE FROM metadata WHERE key = 'next_node_id'", "metadata: next_node_id is missing"},
      {"UPDATE edge_props SET value = x'c1' WHERE key = "
       "x'000000000000000100000000000000024b4e4f5753000000000000000001'",
       "edge (1)-[:KNOWS]->(2) seq 1: properties do not decode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    // The savepoint opens a transaction if none is active, so here the check also has to work
    // inside one.
    exec("SAVEPOINT damage");
    exec(c.damage);
    ConsistencyReport report = check();
    // ROLLBACK TO undoes the damage but keeps the savepoint open; RELEASE then removes it. This
    // comes before the expectation, so a failed case leaves nothing behind for the next.
    exec("ROLLBACK TO damage; RELEASE damage");
    EXPECT_NE(joined(report).find(c.expected), std::string::npos)
        << "expected: " << c.expected << "\nfound:\n"
        << joined(report);
  }
  // Shows that the rollbacks restored the graph, so no case was judged on damage left by an
  // earlier one.
  EXPECT_TRUE(check().ok());
}

// A link whose triple has no edge_props row is one edge of seq 0: counted, not a problem, as
// long as the type counter does not count it.
TEST_F(ConsistencyTest, LinkWithoutRecordIsTheSeqZeroForm) {
  // An edge_props key starts with the source and target ids of eight bytes each, so the type
  // begins at byte 17, as SQL counts from 1. The cast is needed because SQLite never treats a text
  // as equal to a blob.
  exec("DELETE FROM edge_props WHERE substr(key, 17, 5) = CAST('CITES' AS BLOB)");
  // A missing counter counts as 0, which agrees with a type that has no rows left; at its old
  // value of 1 it would be reported.
  exec("DELETE FROM metadata WHERE key = 'stats:edge_type_count:CITES'");
  ConsistencyReport report = check();
  EXPECT_TRUE(report.ok()) << joined(report);
  EXPECT_EQ(report.seq0_links, 1u);
}

}  // namespace
}  // namespace tessaryn
