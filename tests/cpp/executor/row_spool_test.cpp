// The rows a write holds come back exactly as they went in, in order, whether kept whole or held
// compactly or some of each: every kind of value, names shared between rows, empty rows, rows
// too deep for the stored form, and rows large enough to fill several blocks.
#include "cypher/executor/row_spool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "row_of.h"

namespace tessaryn::cypher {
namespace {

// Takes every row of `spool`, each equal to the next of `expected`, then none.
void expect_taken(RowSpool& spool, const std::vector<Row>& expected_rows) {
  for (const Row& expected : expected_rows) {
    auto taken = spool.take();
    ASSERT_TRUE(taken && taken->has_value());
    const Row& got = **taken;
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t c = 0; c < got.size(); ++c) {
      const auto& [name, value] = got.columns()[c];
      EXPECT_EQ(name, expected.columns()[c].first);
      // Value == holds NaN unequal to itself; its kind and sign are what must survive.
      const Value& want = expected.columns()[c].second;
      if (const auto* d = want.get_if<double>(); d != nullptr && std::isnan(*d)) {
        EXPECT_TRUE(value.is<double>() && std::isnan(value.as<double>())) << name;
      } else {
        EXPECT_EQ(value, want) << name;
        if (want.is<double>()) {
          EXPECT_EQ(std::signbit(value.as<double>()), std::signbit(want.as<double>())) << name;
        }
      }
    }
  }
  auto end = spool.take();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

TEST(RowSpoolTest, RowsComeBackAsTheyWentIn) {
  Value deep(std::int64_t{1});
  for (int i = 0; i < 1000; ++i) deep = Value(ValueList{std::move(deep)});
  Edge edge{NodeId(1), NodeId(2), "T", PropertyMap{{"w", Value(1.5)}}};
  edge.seq = 3;
  const std::vector<Row> rows = {
      row_of({{"n", Value(std::int64_t{7})},
              {"n.__labels", Value(ValueList{Value("P"), Value("Q")})},
              {"x", Value(-0.0)},
              {"y", Value(std::numeric_limits<double>::quiet_NaN())}}),
      Row(),
      row_of(
          {{"x", Value()}, {"n", Value(Node{NodeId(4), {"A"}, PropertyMap{{"k", Value("v")}}})}}),
      row_of({{"r", Value(edge)}, {"m", Value(ValueMap{{"a", Value(true)}})}}),
      row_of({{"deep", deep}, {"x", Value(std::int64_t{1})}}),
      row_of({{"x", Value(1.0)}}),
      row_of({{"text", Value(std::string(RowSpool::kBlockBytes / 2, 'a'))}, {"x", Value()}}),
  };
  // Each case twice, filler rows in between, then rows that fill several blocks; in a spool that
  // holds every row compactly, empty ones included, one that keeps the first row whole, and one
  // that keeps every row whole.
  std::vector<Row> pushed;
  for (const Row& row : rows) pushed.push_back(clone_row(row));
  while (pushed.size() < 16)
    pushed.push_back(row_of({{"filler", Value(static_cast<std::int64_t>(pushed.size()))}}));
  for (const Row& row : rows) pushed.push_back(clone_row(row));
  for (int i = 0; i < 40; ++i) {
    pushed.push_back(
        row_of({{"text", Value(std::string(RowSpool::kBlockBytes / 16, 'a' + i % 26))}}));
  }
  const std::pair<std::size_t, std::size_t> spools[] = {
      {0, 0}, {1, 1}, {RowSpool::kWholeBytes, pushed.size()}};
  for (const auto& [whole_bytes, kept_whole] : spools) {
    SCOPED_TRACE(whole_bytes);
    RowSpool spool(whole_bytes);
    for (const Row& row : pushed) spool.push(clone_row(row));
    ASSERT_EQ(spool.size(), pushed.size());
    EXPECT_EQ(spool.kept_whole(), kept_whole);
    expect_taken(spool, pushed);
  }
}

// The stored form of a relationship holds no seq, which alone tells parallel relationships apart:
// a relationship held compactly, alone or inside a list, a map or a path, keeps its seq, and one
// without a seq stays without.
TEST(RowSpoolTest, RelationshipsKeepTheirSeqs) {
  auto edge = [](std::uint64_t seq) {
    Edge e{NodeId(1), NodeId(2), "T", PropertyMap{}};
    e.seq = seq;
    return e;
  };
  auto seqs_of = [](const Row& row) {
    std::vector<std::uint64_t> seqs;
    for (const auto& [name, value] : row.columns()) {
      if (const Edge* e = value.get_if<Edge>()) seqs.push_back(e->seq);
      if (const auto* list = value.get_if<ValueList>()) {
        for (const Value& item : *list) seqs.push_back(item.as<Edge>().seq);
      }
      if (const auto* map = value.get_if<ValueMap>()) seqs.push_back(map->at("r").as<Edge>().seq);
      if (const auto* path = value.get_if<PathValue>()) {
        for (const Edge& e : path->edges) seqs.push_back(e.seq);
      }
    }
    return seqs;
  };
  const Row row = row_of(
      {{"r", Value(edge(7))},
       {"none", Value(edge(Edge::kNoSeq))},
       {"l", Value(ValueList{Value(edge(0)), Value(edge(300))})},
       {"m", Value(ValueMap{{"r", Value(edge(5))}})},
       {"p", Value(PathValue{{Node{NodeId(1), {}, {}}, Node{NodeId(2), {}, {}}}, {edge(9)}})}});
  RowSpool spool(0);
  spool.push(clone_row(row));
  ASSERT_EQ(spool.kept_whole(), 0u);
  auto taken = spool.take();
  ASSERT_TRUE(taken && taken->has_value());
  EXPECT_EQ(seqs_of(**taken), (std::vector<std::uint64_t>{7, Edge::kNoSeq, 0, 300, 5, 9}));
}

}  // namespace
}  // namespace tessaryn::cypher
