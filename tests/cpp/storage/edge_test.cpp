/*
 * Drives relationships through create, read, property write and delete, and checks what each step
 * leaves in SQLite. One relationship is spread over places that must agree: a neighbour set in
 * adj_out under its source, one in adj_in under its target, a property row in edge_props keyed by
 * ends, type and seq, and a count per type in metadata. Parallel relationships share the set
 * entries and differ in seq. Seqs come from one counter for all types, so the numbers expected
 * here depend on the order of the creates within a test. Damaged or older data is made by writing
 * to the tables directly.
 */
#include "storage/edge.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string_view>

#include "stats.h"
#include "storage/adjacency.h"
#include "storage/graph_db.h"

namespace tessaryn {
namespace {

using testing::be8;

// Keeps the order given, because the neighbour lists it is compared with are checked for order as
// well as content.
std::vector<NodeId> ids(std::initializer_list<std::uint64_t> values) {
  std::vector<NodeId> out;
  for (auto v : values) out.push_back(NodeId(v));
  return out;
}

const NodeId n1(1), n2(2), n3(3), n5(5), n7(7);

// The helpers look at a relationship from different sides: set_of at the raw neighbour sets, seqs
// at what get_edges_between lists, type_count at the counter. A change that updates one and
// forgets another shows up in a test that uses them together.
class EdgeTest : public testing::GraphDbTest {
 protected:
  // The new edge's seq.
  std::uint64_t edge(NodeId s, NodeId d, std::string_view type, PropertyMap props = {}) {
    // A failed create is recorded as a test failure and gives kNoSeq, so the test goes on without
    // dereferencing an error.
    auto r = create_edge(conn(), s, d, type, props);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : Edge::kNoSeq;
  }
  std::optional<std::vector<NodeId>> set_of(const char* table, NodeId n, std::string_view type) {
    auto v = kv_get(conn(), table, adjacency_key(n, type));
    EXPECT_TRUE(v);
    // The outer result says the read worked, the inner one whether a row exists. A missing row is
    // nullopt and not an empty set, which lets the delete tests check that the row itself went.
    if (!*v) return std::nullopt;
    return decode_id_set(**v);
  }
  std::vector<std::uint64_t> seqs(NodeId s, NodeId d, std::string_view type) {
    std::vector<std::uint64_t> out;
    auto entries = get_edges_between(conn(), s, d, type);
    EXPECT_TRUE(entries);
    for (auto& e : *entries) out.push_back(e.seq);
    return out;
  }
  std::uint64_t type_count(std::string_view type) { return *get_edge_type_count(conn(), type); }
};

TEST_F(EdgeTest, ParallelEdgesShareAdjacencyAndCountEach) {
  // Elements of a braced list are evaluated from left to right, so the three creates take seqs 0,
  // 1 and 2 in the order written.
  const std::uint64_t made[] = {edge(n1, n2, "T", {{"w", Value(1)}}),
                                edge(n1, n2, "T", {{"w", Value(2.5)}}), edge(n1, n2, "T")};
  EXPECT_EQ(seqs(n1, n2, "T"), std::vector<std::uint64_t>(std::begin(made), std::end(made)));
  EXPECT_EQ(set_of("adj_out", n1, "T"), ids({2}));
  EXPECT_EQ(set_of("adj_in", n2, "T"), ids({1}));
  EXPECT_EQ(type_count("T"), 3u);
  auto entries = *get_edges_between(conn(), n1, n2, "T");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].seq, 0u);
  EXPECT_EQ(entries[0].properties, (PropertyMap{{"w", Value(1)}}));
  EXPECT_EQ(entries[1].seq, 1u);
  EXPECT_EQ(entries[1].properties, (PropertyMap{{"w", Value(2.5)}}));
  EXPECT_EQ(entries[2].seq, 2u);
  EXPECT_TRUE(entries[2].properties.empty());
  // Without a seq, the read gives the properties of the lowest one only: w is 1 from seq 0, with
  // nothing merged in from seq 1.
  EXPECT_EQ(*get_edge_properties(conn(), n1, n2, "T"), (PropertyMap{{"w", Value(1)}}));
  EXPECT_EQ(*has_edge(conn(), n1, n2, "T"), true);
  EXPECT_EQ(*has_edge(conn(), n2, n1, "T"), false);
}

TEST_F(EdgeTest, BadNamesWriteNothing) {
  struct Case {
    std::string type;
    PropertyMap props;
    std::string bad;
  };
  // The last case has a good type and an empty property key, so the key is the name reported. The
  // one before it starts with a letter outside ASCII, two bytes in UTF-8, and is refused as well.
  const Case cases[] = {
      {"", {}, ""},
      {"HAS SPACE", {}, "HAS SPACE"},
      {"A-B", {}, "A-B"},
      {"\xC3\x89T", {}, "\xC3\x89T"},
      {"T", {{"", Value(1)}}, ""},
  };
  for (const Case& c : cases) {
    auto r = create_edge(conn(), n1, n2, c.type, c.props);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::invalid_name(c.bad));
  }
  // An empty prefix matches every key, so an empty scan means the table has no rows at all.
  for (const char* table : {"adj_out", "adj_in", "edge_props"}) {
    EXPECT_TRUE(kv_scan_prefix(conn(), table, Bytes{})->empty()) << table;
  }
  // The names are checked before a seq is used up: five refused creates leave the counter at 0.
  EXPECT_EQ(testing::metadata_value(conn(), "next_edge_seq"), be8(0));
}

TEST_F(EdgeTest, DeletingParallelEdgesOneByOne) {
  edge(n1, n2, "T");
  edge(n1, n2, "T");
  ASSERT_TRUE(delete_edge(conn(), n1, n2, "T", 0));
  // Seq 1 still links the two nodes, so the shared set entries have to stay when seq 0 goes. Only
  // the count falls.
  EXPECT_EQ(set_of("adj_out", n1, "T"), ids({2}));
  EXPECT_EQ(type_count("T"), 1u);
  ASSERT_TRUE(delete_edge(conn(), n1, n2, "T", 7));  // no such seq: nothing changes
  EXPECT_EQ(seqs(n1, n2, "T"), std::vector<std::uint64_t>{1});
  ASSERT_TRUE(delete_edge(conn(), n1, n2, "T", 1));
  // With the last parallel relationship gone, both sets would be empty and the count 0. The rows
  // are deleted rather than stored empty.
  EXPECT_EQ(set_of("adj_out", n1, "T"), std::nullopt);
  EXPECT_EQ(set_of("adj_in", n2, "T"), std::nullopt);
  EXPECT_EQ(testing::metadata_value(conn(), "stats:edge_type_count:T"), std::nullopt);
}

TEST_F(EdgeTest, DeletingASeqOfBareAdjacencyEntriesRemovesThem) {
  edge(n1, n2, "T");
  edge(n1, n3, "T");
  exec("DELETE FROM edge_props");
  // Seq 5 was never given out, yet the link goes, because the triple has no property rows left at
  // all. Where another seq of the triple is still stored, as in the test above, an unknown seq
  // changes nothing.
  ASSERT_TRUE(delete_edge(conn(), n1, n2, "T", 5));
  EXPECT_EQ(set_of("adj_out", n1, "T"), ids({3}));
  EXPECT_EQ(set_of("adj_in", n2, "T"), std::nullopt);
  EXPECT_EQ(type_count("T"), 2u);  // no row went, so the count stays
}

TEST_F(EdgeTest, DeleteEdgesBetweenLeavesReverseDirection) {
  edge(n1, n2, "T");
  edge(n1, n2, "T");
  edge(n2, n1, "T");
  edge(n1, n3, "T");
  ASSERT_TRUE(delete_edges_between(conn(), n1, n2, "T"));
  // Four were created and the two from 1 to 2 went, which leaves the reverse one and the one to
  // node 3.
  EXPECT_EQ(type_count("T"), 2u);
  EXPECT_EQ(set_of("adj_out", n1, "T"), ids({3}));
  EXPECT_EQ(set_of("adj_in", n2, "T"), std::nullopt);
  EXPECT_EQ(set_of("adj_out", n2, "T"), ids({1}));
  EXPECT_EQ(seqs(n2, n1, "T"), std::vector<std::uint64_t>{2});
  // Deleting between nodes that were never linked succeeds and must not lower the count.
  ASSERT_TRUE(delete_edges_between(conn(), n5, n7, "T"));
  EXPECT_EQ(type_count("T"), 2u);
}

TEST_F(EdgeTest, NeighboursAndAdjacencyGroups) {
  edge(n1, n3, "T");
  edge(n1, n7, "T");
  edge(n7, n1, "T");
  edge(n5, n1, "T");
  EXPECT_EQ(*get_neighbors(conn(), n1, "T", Direction::Outgoing), ids({3, 7}));
  EXPECT_EQ(*get_neighbors(conn(), n1, "T", Direction::Incoming), ids({5, 7}));
  // Outgoing ids come first, 3 and 7, then the incoming ones not yet listed. Node 7 is linked both
  // ways and appears once, so only 5 is added.
  EXPECT_EQ(*get_neighbors(conn(), n1, "T", Direction::Undirected), ids({3, 7, 5}));
  // An empty type is not a wildcard: it matches no relationship and gives an empty list, not an
  // error.
  EXPECT_TRUE(get_neighbors(conn(), n1, "", Direction::Undirected)->empty());

  edge(n2, n3, "A");
  edge(n2, n5, "C");
  edge(n7, n2, "B");
  edge(n7, n2, "C");
  // The outgoing groups A and C come first, each in type order, then the incoming types not
  // already seen, here B. Incoming C adds no group of its own, which is why four creates give
  // three groups.
  auto groups = *list_adjacency(conn(), n2, Direction::Undirected);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].edge_type, "A");
  EXPECT_EQ(groups[0].neighbors, ids({3}));
  EXPECT_EQ(groups[1].edge_type, "C");
  EXPECT_EQ(groups[1].neighbors, ids({5}));  // outgoing ids only
  EXPECT_EQ(groups[2].edge_type, "B");
}

TEST_F(EdgeTest, DamagedAdjacencyValuesAndKeys) {
  // A value whose last byte has bit 7 set reads as the ids before it.
  ASSERT_TRUE(kv_put(conn(), "adj_out", adjacency_key(n1, "T"), Bytes{0x02, 0x01, 0x85}));
  // Each byte is the gap from the id before it: 2, then 2 + 1 = 3. The byte 0x85 announces a
  // further byte that is not there, so the read stops with two whole ids.
  EXPECT_EQ(*get_neighbors(conn(), n1, "T", Direction::Outgoing), ids({2, 3}));

  // With an empty type the key ends after the node part, so raw bytes can be appended as a type
  // that create_edge would refuse.
  Bytes bad_key = adjacency_key(n1, "");
  // 0xC3 opens a two-byte sequence but 0x28 cannot continue it. The bad byte follows the X, hence
  // index 1 in the message.
  bad_key.insert(bad_key.end(), {'X', 0xC3, 0x28});
  ASSERT_TRUE(kv_put(conn(), "adj_out", bad_key, Bytes{0x01}));
  EXPECT_EQ(list_adjacency(conn(), n1, Direction::Outgoing).error().to_string(),
            "serialization error (): invalid UTF-8 in edge label: invalid utf-8 sequence of 1 "
            "bytes from index 1");
  Bytes cut_key = adjacency_key(n2, "");
  // 0xE2 0x82 is the start of a three-byte sequence cut off by the end of the key, which is
  // reported as incomplete rather than invalid.
  cut_key.insert(cut_key.end(), {'X', 0xE2, 0x82});
  ASSERT_TRUE(kv_put(conn(), "adj_in", cut_key, Bytes{0x01}));
  EXPECT_EQ(list_adjacency(conn(), n2, Direction::Incoming).error().to_string(),
            "serialization error (): invalid UTF-8 in edge label: incomplete utf-8 byte sequence "
            "from index 1");
}

TEST_F(EdgeTest, UndirectedNeighboursOfDamagedSetsHoldEachIdOnce) {
  struct Case {
    Bytes out, in;
    std::vector<NodeId> want;
  };
  // The second case would trip a lookup that takes the outgoing set to be sorted: searching 5, 3
  // by halves can miss the 3 and list it again from the incoming side.
  const Case cases[] = {
      {{}, {0x01, 0x00}, ids({1})},                       // a repeated incoming id
      {encode_id_set(ids({5, 3})), {0x03}, ids({5, 3})},  // an unordered outgoing set
      {{0x04}, {0x02, 0x00, 0x02}, ids({4, 2})},          // incoming 2, 2, 4
  };
  for (const Case& c : cases) {
    exec("DELETE FROM adj_out; DELETE FROM adj_in");
    // Empty bytes stand for no row at all, not for a row with an empty value.
    if (!c.out.empty()) {
      ASSERT_TRUE(kv_put(conn(), "adj_out", adjacency_key(n1, "T"), c.out));
    }
    ASSERT_TRUE(kv_put(conn(), "adj_in", adjacency_key(n1, "T"), c.in));
    EXPECT_EQ(*get_neighbors(conn(), n1, "T", Direction::Undirected), c.want);
  }
}

TEST_F(EdgeTest, PropertyWrites) {
  // Created first: the rows written below by seq are past the counter, which a create refuses.
  for (int i = 0; i < 5; ++i) edge(n3, n3, "Z");  // seqs 0..4
  EXPECT_TRUE(get_edge_properties(conn(), n1, n2, "T")->empty());
  EXPECT_TRUE(get_edge_properties_by_seq(conn(), n1, n2, "T", 3)->empty());

  // Null on an absent row creates the row with an empty map.
  ASSERT_TRUE(set_edge_property(conn(), n1, n2, "T", 9, "k", Value()));
  // Read raw, since get_edge_properties_by_seq gives an empty map for a missing row too and could
  // not show that one was created.
  auto row = kv_get(conn(), "edge_props", edge_props_key(n1, n2, "T", 9));
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(**row, (Bytes{0x80}));

  // The first property write of a triple without rows lands on seq 0.
  ASSERT_TRUE(set_first_edge_property(conn(), n5, n7, "T", "a", Value(1)));
  EXPECT_EQ(*get_edge_properties_by_seq(conn(), n5, n7, "T", 0), (PropertyMap{{"a", Value(1)}}));

  // Leaves seqs 1 to 4, so the first property write must find the lowest stored one, 1, and not
  // fall back to 0 as it does for a triple without rows.
  ASSERT_TRUE(delete_edge(conn(), n3, n3, "Z", 0));
  ASSERT_TRUE(set_first_edge_property(conn(), n3, n3, "Z", "x", Value("y")));
  EXPECT_EQ(*get_edge_properties_by_seq(conn(), n3, n3, "Z", 1), (PropertyMap{{"x", Value("y")}}));
  ASSERT_TRUE(set_edge_property(conn(), n3, n3, "Z", 1, "x", Value()));
  EXPECT_TRUE(get_edge_properties_by_seq(conn(), n3, n3, "Z", 1)->empty());

  ASSERT_TRUE(put_edge_properties(conn(), n3, n3, "Z", 2, {{"p", Value(true)}, {"q", Value(2)}}));
  EXPECT_EQ(*get_edge_properties_by_seq(conn(), n3, n3, "Z", 2),
            (PropertyMap{{"q", Value(2)}, {"p", Value(true)}}));
}

// What a writer finds before changing a relationship's properties: a relationship whose record
// is gone is no relationship, while a linked triple without any record holds one of seq 0.
TEST_F(EdgeTest, FindingARelationshipToWrite) {
  // Takes seq 0 out of play, so that first is 1, second is 2 and last is 3. Otherwise asking for
  // seq 0 of the T triple would find a real record.
  edge(n5, n7, "X");  // seq 0 goes elsewhere
  const std::uint64_t first = edge(n1, n2, "T", {{"w", Value(1)}});
  const std::uint64_t second = edge(n1, n2, "T", {{"w", Value(2)}});
  const std::uint64_t last = edge(n1, n3, "T");
  ASSERT_TRUE(delete_edge(conn(), n1, n3, "T", last));
  // The inner call creates the relationship and its seq builds the key of the row to delete. The
  // adjacency entries stay, which gives a linked triple without a record.
  ASSERT_TRUE(kv_delete(conn(), "edge_props", edge_props_key(n1, n2, "OLD", edge(n1, n2, "OLD"))));
  edge(n1, n2, "GONE");
  ASSERT_TRUE(delete_edges_between(conn(), n1, n2, "GONE"));

  struct Case {
    const char* name;
    NodeId dst;
    const char* type;
    std::uint64_t seq;
    // An empty map and nullopt differ here: the first is a relationship without properties, the
    // second is no relationship.
    std::optional<PropertyMap> found;
  } cases[] = {
      {"a stored one", n2, "T", second, PropertyMap{{"w", Value(2)}}},
      {"a seq without a record", n2, "T", second + 10, std::nullopt},
      {"seq 0 of a triple holding records", n2, "T", 0, std::nullopt},
      {"the older form", n2, "OLD", 0, PropertyMap{}},
      {"another seq of the older form", n2, "OLD", 1, std::nullopt},
      {"a triple deleted whole", n2, "GONE", 0, std::nullopt},
      {"the last one deleted", n3, "T", last, std::nullopt},
      {"a triple never written", n2, "NONE", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = find_edge(conn(), n1, c.dst, c.type, c.seq);
    ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.found) << c.name;
  }

  // OLD answers with seq 0 although it was created with a later one, because with its record gone
  // only the link is left to go by.
  struct First {
    const char* type;
    NodeId dst;
    std::optional<std::uint64_t> seq;
  } firsts[] = {{"T", n2, first},
                {"OLD", n2, 0},
                {"GONE", n2, std::nullopt},
                {"T", n3, std::nullopt},
                {"NONE", n2, std::nullopt}};
  for (const First& f : firsts) {
    auto r = find_first_edge(conn(), n1, f.dst, f.type);
    ASSERT_TRUE(r) << f.type << ": " << r.error().to_string();
    EXPECT_EQ(r->has_value() ? std::optional<std::uint64_t>((*r)->seq) : std::nullopt, f.seq)
        << f.type << " to " << f.dst.value;
  }
  ASSERT_TRUE(delete_edge(conn(), n1, n2, "T", first));
  auto after = find_first_edge(conn(), n1, n2, "T");
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->seq, second);
  EXPECT_EQ((*after)->properties, (PropertyMap{{"w", Value(2)}}));
}

TEST_F(EdgeTest, UndecodablePropertiesFailTheRead) {
  // A row that does not decode fails the whole read. Skipping it or showing an empty map would
  // hide the damage from the caller.
  ASSERT_TRUE(kv_put(conn(), "edge_props", edge_props_key(n1, n2, "T", 0), Bytes{0xC1}));
  auto r = get_edges_between(conn(), n1, n2, "T");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<err::Serialization>()) << r.error().to_string();
}

// A create checks the seq counter against the stored seqs, not each new relationship against the
// stored ones: edge_props is read (a scan for its largest seq) at the connection's first read of
// the counter and when the counter reads lower than the connection left it, whatever the number
// of relationships created. A counter set back below a stored seq fails the create, naming the
// relationship that holds the largest seq, reversed ends or not.
TEST_F(EdgeTest, CreatesCheckTheSeqCounterNotEachRelationship) {
  std::uint64_t reads = 0;  // statements reading edge_props
  // SQLite calls the function as a statement starts to run, passing the address of reads as its
  // second argument and the statement as its third.
  sqlite3_trace_v2(
      conn().raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* counter, void* stmt, void*) {
        const std::string_view sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        // Only texts beginning with SELECT count, so the inserts into edge_props that each create
        // makes do not raise the number.
        if (sql.starts_with("SELECT") && sql.find("edge_props") != std::string_view::npos) {
          ++*static_cast<std::uint64_t*>(counter);
        }
        return 0;
      },
      &reads);
  // The counter reads at its mark (seeded with it): nothing scanned.
  edge(n1, n2, "T");
  EXPECT_EQ(reads, 0u);
  std::vector<NewEdge> batch;
  // These run from 2 to 1, against the direction of the first one. They take seqs 1 to 300 and the
  // single create after them takes 301, which leaves the counter at 302.
  for (std::uint64_t i = 0; i < 300; ++i) batch.push_back(NewEdge{n2, n1, {}});
  ASSERT_TRUE(create_edges(conn(), "T", batch));
  edge(n2, n1, "T");
  EXPECT_EQ(reads, 0u);

  // Set back to 0, which (1)-[:T]->(2) holds: (2)-[:T]->(1) of seq 0 would share its identity.
  testing::set_metadata(conn(), "next_edge_seq", be8(0));
  const std::string in_use =
      "storage error: relationship (2)-[:T]->(1) seq 301 is in use: the counter next_edge_seq is "
      "behind the stored sequence numbers";
  auto single = create_edge(conn(), n2, n1, "T", {});
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().to_string(), in_use);
  auto many = create_edges(conn(), "T", batch);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().to_string(), in_use);
  // Each refused create scanned once, the single one and the batch. A refusal settles nothing, so
  // the next create looks again.
  EXPECT_EQ(reads, 2u);
  // Back at its mark, the counter is taken as it stands.
  testing::set_metadata(conn(), "next_edge_seq", be8(302));
  edge(n1, n2, "T");
  ASSERT_TRUE(create_edges(conn(), "T", batch));
  EXPECT_EQ(reads, 2u);
  // A mark missing (a file written before it was kept) has the stored seqs checked once.
  ASSERT_TRUE(conn().prepare("DELETE FROM metadata WHERE key = 'next_edge_seq_mark'")->execute());
  edge(n1, n2, "T");
  edge(n1, n2, "T");
  // Of the two creates without a mark at the start, only the first scans. It stores the mark anew
  // and the second relies on it.
  EXPECT_EQ(reads, 3u);
  // The trace holds the address of a local variable, so it is removed before the function returns
  // and the connection is used again.
  sqlite3_trace_v2(conn().raw(), 0, nullptr, nullptr);
  // 300 + 1 + 300 from 2 to 1. The refused batch must have added none of its own.
  EXPECT_EQ(seqs(n2, n1, "T").size(), 601u);
  // From 302, one create, a batch of 300 and two more creates give 605, and the mark moves along
  // with the counter.
  EXPECT_EQ(testing::metadata_value(conn(), "next_edge_seq_mark"), std::optional<Bytes>(be8(605)));
}

}  // namespace
}  // namespace tessaryn
