// The streaming row pipeline: what each iterator pulls from its input, errors that end one call
// and nothing more, the expansion one input row at a time over a graph seeded through storage,
// and chains deeper than the stack allows.
#include "cypher/executor/row_iter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/eval/errors.h"
#include "executor/plan_builders.h"
#include "executor/random_graph.h"
#include "storage/edge.h"
#include "storage/graph_db.h"
#include "storage/node.h"
#include "thread_stack.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

// The columns are taken by value so that each value can be moved into the row. They are inserted
// in the order given, which is the order a later walk over `columns()` is compared in.
Row row_of(std::vector<Row::Column> columns) {
  Row row;
  for (auto& [name, value] : columns) row.insert(name, std::move(value));
  return row;
}

// Rows {i: 0}, {i: 1}, ... counting its pulls; the pull of row `fail_at` gives an error in its
// place.
class CountingIter final : public RowIter {
 public:
  // `pulls` belongs to the caller, so the count can still be read after the iterator has been
  // moved into a wrapper. The default `fail_at` of -1 matches no row, since rows are numbered from
  // 0.
  CountingIter(int count, int& pulls, int fail_at = -1)
      : count_(count), pulls_(pulls), fail_at_(fail_at) {}
  Result<std::optional<Row>> next() override {
    // Counted before the end is checked, so the pull that meets the end counts too: draining 3
    // rows costs 4 pulls.
    ++pulls_;
    // `at_` stays at `count_` here, so every later pull gives the end again.
    if (at_ == count_) return std::optional<Row>();
    // The position moves on before the failure check, so a failed row is used up and the next pull
    // gives the row after it. With 5 rows and `fail_at` 2 the pulls give 0, 1, an error, 3, 4 and
    // then the end.
    const int i = at_++;
    if (i == fail_at_)
      return tl::make_unexpected(runtime_error(QueryErrorKind::SemanticError, QueryErrorCode::Other,
                                               "row " + std::to_string(i) + " failed"));
    return std::optional<Row>(row_of({{"i", Value(std::int64_t{i})}}));
  }

 private:
  int count_;
  int& pulls_;
  int fail_at_;
  int at_ = 0;
};

// A row without `i` yields a text that equals none of the expected integers, so the comparison
// fails instead of a null pointer being dereferenced.
std::vector<Value> column_i(const std::vector<Row>& rows) {
  std::vector<Value> out;
  for (const Row& row : rows) out.push_back(row.get("i") ? *row.get("i") : Value("absent"));
  return out;
}

// Seeds the graph by calling storage directly, with no query run. The helpers that return an id
// use EXPECT, because ASSERT can only leave a function that returns void. After a failed create
// they hand back `NodeId(0)` and the test carries on, already marked as failed.
class RowIterTest : public tessaryn::testing::GraphDbTest {
 protected:
  NodeId node(std::string label) {
    auto id = create_node(conn(), {std::move(label)}, {});
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : NodeId(0);
  }
  NodeId node_with(std::string label, PropertyMap properties) {
    auto id = create_node(conn(), {std::move(label)}, properties);
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : NodeId(0);
  }
  // The ASSERT leaves only this helper; the test that called it runs on after a failure. Each call
  // creates a new relationship, so two calls with the same ends make parallel ones.
  void edge(NodeId a, NodeId b, PropertyMap properties = {}) {
    auto r = create_edge(conn(), a, b, "T", properties);
    ASSERT_TRUE(r) << r.error().to_string();
  }
};

// Each case wraps a `CountingIter` in one iterator, drains it, and checks both the rows and how
// many pulls they cost. A limit has to stop by its own count: limit 2 over 5 rows makes 2 pulls,
// not a third to find out that it is done. Skip and filter must read to the end, so 3 rows cost
// them 4 pulls. A predicate that gives an integer or null drops the row and is no error.
TEST_F(RowIterTest, SkipLimitAndFilterPullOnlyWhatTheyNeed) {
  const Expr is_one = bin(var("i"), BinaryOperator::Eq, lit(1));
  const Expr not_boolean = var("i");
  const Expr null_predicate = null_lit();
  struct Case {
    const char* name;
    int rows;
    std::function<RowIterPtr(RowIterPtr)> wrap;
    std::vector<Value> expected;
    // Pulls made on the input by the time the wrapper first reports its end, with the pull that
    // met the input's own end included.
    int pulls;
  };
  const std::vector<Case> cases = {
      {"limit 0", 3, [](RowIterPtr c) { return make_limit_row_iter(std::move(c), 0); }, {}, 0},
      {"limit 2",
       5,
       [](RowIterPtr c) { return make_limit_row_iter(std::move(c), 2); },
       {Value(std::int64_t{0}), Value(std::int64_t{1})},
       2},
      {"skip past the end",
       3,
       [](RowIterPtr c) { return make_skip_row_iter(std::move(c), 10); },
       {},
       4},
      {"skip 2",
       3,
       [](RowIterPtr c) { return make_skip_row_iter(std::move(c), 2); },
       {Value(std::int64_t{2})},
       4},
      {"filter i = 1",
       3,
       [&](RowIterPtr c) { return make_filter_row_iter(std::move(c), is_one, conn()); },
       {Value(std::int64_t{1})},
       4},
      {"filter on an integer",
       3,
       [&](RowIterPtr c) { return make_filter_row_iter(std::move(c), not_boolean, conn()); },
       {},
       4},
      {"filter on null",
       3,
       [&](RowIterPtr c) { return make_filter_row_iter(std::move(c), null_predicate, conn()); },
       {},
       4},
  };
  for (const Case& c : cases) {
    int pulls = 0;
    // `pulls` is declared before the iterator because the `CountingIter` inside holds a reference
    // to it.
    RowIterPtr iter = c.wrap(std::make_unique<CountingIter>(c.rows, pulls));
    auto rows = collect_row_iter(*iter);
    ASSERT_TRUE(rows) << c.name << ": " << error_text(rows);
    EXPECT_EQ(column_i(*rows), c.expected) << c.name;
    // Checked before the extra `next()` below, which may pull from the input once more.
    EXPECT_EQ(pulls, c.pulls) << c.name;
    // The end stays the end.
    auto again = iter->next();
    ASSERT_TRUE(again) << c.name;
    EXPECT_FALSE(again->has_value()) << c.name;
  }
}

// Each kind is driven twice over five rows of which row 2 fails: once through `collect_row_iter`,
// which must give the error and not the two rows before it, and once call by call. The limit of 10
// is above the row count, so it never cuts the sequence short.
TEST_F(RowIterTest, AnErrorEndsOneCallAndCollectReturnsOnlyIt) {
  // The third row fails; through each streaming kind the error comes up alone from
  // collect_row_iter, and a later call goes on with the next row.
  const Expr always = litb(true);
  // The `single_row()` input only completes the plan node. The rows projected come from the
  // iterator passed to `make_project_row_iter`.
  const ProjectOp keep_i{{item(var("i"))}, false, box_plan_op(single_row())};
  const std::vector<std::pair<const char*, std::function<RowIterPtr(RowIterPtr)>>> kinds = {
      {"child", [](RowIterPtr c) { return c; }},
      {"limit", [](RowIterPtr c) { return make_limit_row_iter(std::move(c), 10); }},
      {"skip", [](RowIterPtr c) { return make_skip_row_iter(std::move(c), 1); }},
      {"filter", [&](RowIterPtr c) { return make_filter_row_iter(std::move(c), always, conn()); }},
      {"project",
       [&](RowIterPtr c) { return make_project_row_iter(std::move(c), keep_i, conn()); }},
  };
  for (const auto& [name, wrap] : kinds) {
    int pulls = 0;
    RowIterPtr collected = wrap(std::make_unique<CountingIter>(5, pulls, 2));
    EXPECT_EQ(error_text(collect_row_iter(*collected)),
              "SemanticError(Other) at runtime: row 2 failed")
        << name;

    // A new chain, since the collected one has already moved past its error. `pulls` keeps adding
    // up over both and is not checked in this test.
    RowIterPtr iter = wrap(std::make_unique<CountingIter>(5, pulls, 2));
    std::vector<std::string> seen;
    // Six calls cover the five rows and one end. Skip drops row 0 within its first call, so it
    // reaches the end one call earlier and shows it twice.
    for (int call = 0; call < 6; ++call) {
      auto next = iter->next();
      if (!next) {
        seen.push_back("error");
      } else if (!next->has_value()) {
        seen.push_back("end");
      } else {
        seen.push_back(std::to_string((*next)->get("i")->as<std::int64_t>()));
      }
    }
    // `name` is a `const char*`, so it is compared through a `string_view`; a plain `==` would
    // compare pointers.
    const std::vector<std::string> expected =
        std::string_view(name) == "skip"
            ? std::vector<std::string>{"1", "error", "3", "4", "end", "end"}
            : std::vector<std::string>{"0", "1", "error", "3", "4", "end"};
    EXPECT_EQ(seen, expected) << name;
  }
}

// Both plans must give one row that has no columns. That row is not the end: the optional holds a
// value and the row inside it is empty.
TEST_F(RowIterTest, EmptyRowOnceAndSingleRowThroughTheRowExecutor) {
  for (const PlanOp& plan : {PlanOp(EmptyRowOp{}), single_row()}) {
    ExecutionContext ctx;
    auto iter = build_row_iter(conn(), plan, ctx);
    ASSERT_TRUE(iter) << error_text(iter);
    auto first = (*iter)->next();
    ASSERT_TRUE(first && first->has_value());
    EXPECT_TRUE((*first)->empty());
    // Asked twice, so that an iterator which gave its row again after reporting the end once would
    // be caught.
    for (int i = 0; i < 2; ++i) {
      auto later = (*iter)->next();
      ASSERT_TRUE(later);
      EXPECT_FALSE(later->has_value());
    }
  }
}

// In the first case the input is {a: 1, b: 10} and the item is a + 1 under the name b. The result
// must be 2; copying the input column of that name would give 10. In the second the input row is
// what `fetch_and_bind_node` makes of a stored node, and the only column left must be `n`, holding
// the whole node.
TEST_F(RowIterTest, ProjectionIsTheOneEveryPipelineUses) {
  // An alias that names an input column is computed, not copied; RETURN * gives an entity once
  // and none of its property columns.
  const ProjectOp alias{
      {item(bin(var("a"), BinaryOperator::Add, lit(1)), "b")}, true, box_plan_op(single_row())};
  const ProjectOp return_star{{item(star())}, true, box_plan_op(single_row())};
  const NodeId n = node_with("P", PropertyMap{{"name", Value("Ann")}});
  Row entity;
  ASSERT_TRUE(fetch_and_bind_node(conn(), entity, n, "n"));
  struct Case {
    // A reference, so `alias` and `return_star` must outlive the cases; both are locals of the
    // test declared before them.
    const ProjectOp& op;
    Row in;
    std::vector<std::string> columns;
    Value first;
  };
  auto node = get_node(conn(), n);
  ASSERT_TRUE(node);
  const std::vector<Case> cases = {
      {alias,
       row_of({{"a", Value(std::int64_t{1})}, {"b", Value(std::int64_t{10})}}),
       {"b"},
       Value(std::int64_t{2})},
      {return_star, entity, {"n"}, Value(*node)},
  };
  for (const Case& c : cases) {
    std::vector<Row> in;
    in.push_back(c.in);
    RowIterPtr iter =
        make_project_row_iter(make_materialized_row_iter(std::move(in)), c.op, conn());
    auto rows = collect_row_iter(*iter);
    ASSERT_TRUE(rows) << error_text(rows);
    ASSERT_EQ(rows->size(), 1u);
    std::vector<std::string> names;
    for (const auto& [name, value] : (*rows)[0].columns()) names.push_back(name);
    // Compares the whole list of names, so an extra column fails as surely as a missing one.
    EXPECT_EQ(names, c.columns);
    EXPECT_EQ(*(*rows)[0].get(c.columns[0]), c.first);
  }
}

// The input is two starts, the first with no relationships and the second with two parallel ones
// to the same node. Counting the pulls shows when the expansion asks for its next input row.
TEST_F(RowIterTest, ExpandSkipsRowsWithoutMatchesWithinOneCallAndCarriesSeqs) {
  const NodeId lonely = node("S");
  const NodeId a = node("S");
  const NodeId b = node("E");
  // Both relationships share their ends and their type; only `w` and the seq tell them apart.
  edge(a, b, PropertyMap{{"w", Value(std::int64_t{1})}});
  edge(a, b, PropertyMap{{"w", Value(std::int64_t{2})}});
  (void)lonely;

  ExpandOp single{"s", "e", {"T"}, "r",          Direction::Outgoing,        false,
                  1,   1,   {},    std::nullopt, box_plan_op(scan("S", "s"))};
  int pulls = 0;
  std::vector<Row> starts;
  for (NodeId id : {lonely, a}) {
    Row row;
    ASSERT_TRUE(fetch_and_bind_node(conn(), row, id, "s"));
    starts.push_back(std::move(row));
  }
  // The lonely start expands to nothing: the first call moves on to the second start.
  struct Counted final : RowIter {
    // The inner iterator goes to the `RowIter` base, which holds it as `child_`; `next()` below
    // reads it from there.
    Counted(RowIterPtr inner, int& pulls) : RowIter(std::move(inner)), pulls_(pulls) {}
    Result<std::optional<Row>> next() override {
      ++pulls_;
      return child_->next();
    }
    int& pulls_;
  };
  // `starts` is passed without a move because the second expansion below reads it again. The
  // budget of 10,000,000 is far above the two matches, so it plays no part here.
  ExpandRowIter expand(std::make_unique<Counted>(make_materialized_row_iter(starts), pulls), single,
                       conn(), 10'000'000);
  std::vector<std::pair<Value, Value>> seq_and_w;
  auto first = expand.next();
  ASSERT_TRUE(first && first->has_value()) << error_text(first);
  // Two pulls within one call: the lonely start, which matched nothing, and then `a`.
  EXPECT_EQ(pulls, 2);
  seq_and_w.emplace_back(*(*first)->get("r.__edge_seq"), *(*first)->get("r.w"));
  auto second = expand.next();
  ASSERT_TRUE(second && second->has_value());
  seq_and_w.emplace_back(*(*second)->get("r.__edge_seq"), *(*second)->get("r.w"));
  // Still 2, because the second match comes from the start already pulled.
  EXPECT_EQ(pulls, 2);
  EXPECT_NE(seq_and_w[0].first, seq_and_w[1].first);
  EXPECT_EQ(seq_and_w[0].second, Value(std::int64_t{1}));
  EXPECT_EQ(seq_and_w[1].second, Value(std::int64_t{2}));
  auto end = expand.next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());

  // A variable-length list holds Edge values that know which parallel relationship they are.
  ExpandOp var{"s", "e", {"T"}, "r",          Direction::Outgoing,        true,
               1,   1,   {},    std::nullopt, box_plan_op(scan("S", "s"))};
  // The range is one hop to one hop, so each path is a list of exactly one relationship, and the
  // two parallel ones give two paths.
  ExpandRowIter walk(make_materialized_row_iter(starts), var, conn(), 10'000'000);
  auto paths = collect_row_iter(walk);
  ASSERT_TRUE(paths) << error_text(paths);
  ASSERT_EQ(paths->size(), 2u);
  std::vector<std::uint64_t> seqs;
  for (const Row& row : *paths) {
    const ValueList& edges = row.get("r")->as<ValueList>();
    ASSERT_EQ(edges.size(), 1u);
    ASSERT_TRUE(edges[0].as<Edge>().has_seq());
    seqs.push_back(edges[0].as<Edge>().seq);
  }
  EXPECT_NE(seqs[0], seqs[1]);
}

// The property map reads `s.want`, so its value differs between the input rows. A map worked out
// once from the first row would ask for w = 1 at the second start too, and the row found there
// would disagree with its `s.want` of 2.
TEST_F(RowIterTest, ExpandPropertyMapReadingTheRowIsMadePerRow) {
  // Two starts, each asking for the relationship weight it holds itself.
  std::vector<Row> starts;
  for (std::int64_t w : {1, 2}) {
    const NodeId s = node_with("S", PropertyMap{{"want", Value(w)}});
    const NodeId e = node_with("E", PropertyMap{{"w", Value(w)}});
    // Every start gets both weights, so a match for the wrong value exists and would be found if
    // the map were stale.
    edge(s, e, PropertyMap{{"w", Value(std::int64_t{1})}});
    edge(s, e, PropertyMap{{"w", Value(std::int64_t{2})}});
    Row row;
    ASSERT_TRUE(fetch_and_bind_node(conn(), row, s, "s"));
    starts.push_back(std::move(row));
  }
  ExpandOp op{"s",
              "e",
              {"T"},
              "r",
              Direction::Outgoing,
              true,
              1,
              1,
              PropertyExprMap{{{"w", prop("s", "want")}}},
              std::nullopt,
              box_plan_op(scan("S", "s"))};
  ExpandRowIter expand(make_materialized_row_iter(starts), op, conn(), 10'000'000);
  auto rows = collect_row_iter(expand);
  ASSERT_TRUE(rows) << error_text(rows);
  // One match per start: two would come from each if the property map filtered nothing.
  ASSERT_EQ(rows->size(), 2u);
  for (const Row& row : *rows) {
    const Edge& edge = row.get("r")->as<ValueList>()[0].as<Edge>();
    EXPECT_EQ(*edge.properties.get("w"), *row.get("s.want"));
  }
}

// The starts are the heads of two separate chains, of three hops and of one. Call by call the
// result is a path, a path, an error, a path, the end. The last path shows that what the first
// start spent of the budget is not charged to the second.
TEST_F(RowIterTest, ExpandErrorEndsOneCallAndTheNextRowExpands) {
  // A chain of three hops runs out of a budget of 2 after yielding the paths of one and two
  // hops, found as the walk goes; a single hop does not.
  std::vector<Row> starts;
  for (int hops : {3, 1}) {
    NodeId at = node("S");
    Row row;
    ASSERT_TRUE(fetch_and_bind_node(conn(), row, at, "s"));
    starts.push_back(std::move(row));
    // Each pass hangs a new node on the last one, so the chain has no branches and a walk finds
    // exactly one path per length.
    for (int i = 0; i < hops; ++i) {
      const NodeId next = node("C");
      edge(at, next);
      at = next;
    }
  }
  // The upper bound of 5 hops is longer than the chain of 3, so it is the budget that stops the
  // walk and not the range.
  ExpandOp op{"s", "e", {"T"}, std::nullopt, Direction::Outgoing,        true,
              1,   5,   {},    std::nullopt, box_plan_op(scan("S", "s"))};
  ExpandRowIter expand(make_materialized_row_iter(starts), op, conn(), 2);
  for (int found = 0; found < 2; ++found) {
    auto path = expand.next();
    ASSERT_TRUE(path && path->has_value()) << error_text(path);
  }
  // The third hop of the first chain is what goes over the budget of 2.
  auto first = expand.next();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is<err::LimitExceeded>()) << first.error().to_string();
  // The rest of the failed start is dropped, and this call moves on to the one-hop chain.
  auto second = expand.next();
  ASSERT_TRUE(second && second->has_value()) << error_text(second);
  auto end = expand.next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

// What an expansion hands out, call by call until its end: each row, or the error's text.
using Outcomes = std::vector<std::variant<Row, std::string>>;

// Drains `pull` whatever it meets. Errors are kept in sequence with the rows, so comparing two
// results also compares where each error came and what it said.
template <class Pull>
Outcomes outcomes_of(Pull pull) {
  Outcomes out;
  // The cap turns an iterator that never ends, or that repeats one error for ever, into a test
  // failure instead of a hang.
  for (int calls = 0; calls < 100'000; ++calls) {
    auto row = pull();
    if (!row) {
      out.emplace_back(row.error().to_string());
      continue;
    }
    // The end stops the loop and is not recorded itself.
    if (!*row) return out;
    out.emplace_back(std::move(**row));
  }
  // ASSERT cannot be used in a function that returns a value, so the failure is added by hand and
  // what was gathered so far is returned.
  ADD_FAILURE() << "no end";
  return out;
}

// A single hop handed out through `next_borrowed`, each match bound into the one input row it
// keeps, gives what `next` gives with a copy of the input per match: over a seeded graph with
// self-loops, parallel and reversed relationships and one unreadable record, from every node,
// for hops of each direction and type list, with and without a relationship variable, each binding
// a part of its node and relationship, to a far node the input binds already, and under a LIMIT
// pushed into the hop.
TEST_F(RowIterTest, BorrowedSingleHopRowsAreTheCopiedOnes) {
  tessaryn::testing::RandomGraphShape shape;
  shape.nodes = 30;
  shape.relationships = 90;
  // A fixed seed gives the same graph on every run, so a failing case can be repeated.
  shape.seed = 5;
  shape.parallel_every = 4;
  shape.reverse_every = 5;
  shape.types = {"T", "U"};
  // Every third node has no properties, so a read of `p` or `q` also meets nodes that lack them.
  // Node 4, for one, has p = 4 and q = -4, while node 6 has neither.
  shape.node_properties = [](std::int64_t i) {
    return i % 3 == 0 ? PropertyMap{} : PropertyMap{{"p", Value(i)}, {"q", Value(-i)}};
  };
  shape.relationship_properties = [](std::int64_t w) {
    return w % 2 == 0 ? PropertyMap{} : PropertyMap{{"w", Value(w)}};
  };
  tessaryn::testing::write_random_graph(conn(), shape);
  // The nodes are scanned before the UPDATE below spoils one record, so every start row is bound
  // from a record that can still be read.
  auto scanned = scan_nodes(conn(), "");
  ASSERT_TRUE(scanned) << scanned.error().to_string();
  std::vector<Row> starts;
  std::vector<Row> starts_and_ends;
  for (std::size_t i = 0; i < scanned->size(); ++i) {
    Row row;
    bind_node(row, (*scanned)[i], "s");
    // Cloned before `e` is bound into the same row; otherwise the starts meant to leave the far
    // node open would hold it too.
    starts.push_back(clone_row(row));
    // The far node bound already: the node itself (its self-loops) or the next one.
    bind_node(row, (*scanned)[i % 2 == 0 ? i : (i + 1) % scanned->size()], "e");
    starts_and_ends.push_back(std::move(row));
  }
  // A record no read of the far node's properties can decode.
  auto corrupt = conn().prepare("UPDATE nodes SET value = x'c1' WHERE key = ?1");
  ASSERT_TRUE(corrupt);
  // The key column holds the node id as big-endian bytes, so the id is bound as a blob in that
  // form.
  ASSERT_TRUE((*corrupt).bind_blob(1, u64_to_be((*scanned)[7].id.value)));
  ASSERT_TRUE((*corrupt).execute());

  // Builds reads that are not `whole`, so that each case names the parts it wants: labels, some
  // properties, or the identity, which is on unless a case turns it off.
  const auto reads = [](bool labels, std::vector<std::string> properties, bool identity = true) {
    BindingReads r;
    r.whole = false;
    r.labels = labels;
    r.properties = std::move(properties);
    r.identity = identity;
    return r;
  };
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    Names types;
    Direction direction;
    std::optional<std::string> rel_variable;
    BindingReads dst_reads;
    BindingReads rel_reads;
    // Selects the input rows that hold `e` already, so the hop must check its far end against that
    // column.
    bool ends_bound = false;
    // Handed both to the plan node and to the two iterators built from it.
    std::optional<std::uint64_t> row_limit = std::nullopt;
  } cases[] = {
      {"outgoing, a property of each",
       {"T"},
       Direction::Outgoing,
       "r",
       reads(false, {"p"}),
       reads(false, {"w"})},
      {"incoming, labels and two properties",
       {"T"},
       Direction::Incoming,
       "r",
       reads(true, {"p", "q"}),
       reads(false, {})},
      {"either way, any type, nothing read of either",
       {},
       Direction::Undirected,
       "r",
       reads(false, {}),
       reads(false, {}, false)},
      {"either way, two types, no variable",
       {"T", "U"},
       Direction::Undirected,
       std::nullopt,
       reads(false, {"p"}),
       reads(false, {})},
      {"outgoing, to the far node bound",
       {},
       Direction::Outgoing,
       "r",
       reads(false, {"q"}),
       reads(false, {"w"}),
       true},
      {"either way, no variable, to the far node bound",
       {},
       Direction::Undirected,
       std::nullopt,
       reads(true, {}),
       reads(false, {}),
       true},
      {"outgoing under a LIMIT of 7",
       {"T"},
       Direction::Outgoing,
       "r",
       reads(false, {"p"}),
       reads(false, {"w"}),
       false,
       7},
  };
  for (const Case& c : cases) {
    ExpandOp op{"s",
                "e",
                c.types,
                c.rel_variable,
                c.direction,
                false,
                1,
                1,
                {},
                c.row_limit,
                box_plan_op(scan("A", "s"))};
    op.dst_reads = c.dst_reads;
    op.rel_reads = c.rel_reads;
    // The comparison is meant for hops that meet this condition, so a case that stops meeting it
    // fails here, under its own name.
    ASSERT_TRUE(hop_binds_alike(op)) << c.name;
    const std::vector<Row>& input = c.ends_bound ? starts_and_ends : starts;
    // Two iterators over equal input with the same plan, budget and limit. Neither run writes to
    // the database, so the second reads what the first read.
    ExpandRowIter copied(make_materialized_row_iter(input), op, conn(), 10'000'000, c.row_limit);
    ExpandRowIter borrowed(make_materialized_row_iter(input), op, conn(), 10'000'000, c.row_limit);
    const Outcomes expected = outcomes_of([&] { return copied.next(); });
    // Declared outside the lambda because it has to last from one call to the next: the borrowed
    // rows are read through a pointer that `next_borrowed` returns for it.
    Row held;
    const Outcomes got = outcomes_of([&]() -> Result<std::optional<Row>> {
      // An error leaves the lambda as its result, which is why the return type is spelled out. A
      // null pointer is the end. The row is cloned because the next call may bind another match
      // into the same storage.
      TRY_ASSIGN(const Row* row, borrowed.next_borrowed(held));
      if (row == nullptr) return std::optional<Row>();
      return std::optional<Row>(clone_row(*row));
    });
    // Guards against two short or empty sequences agreeing and proving nothing.
    EXPECT_GT(expected.size(), 3u) << c.name;
    EXPECT_TRUE(got == expected) << c.name << ": " << got.size() << " outcomes, expected "
                                 << expected.size();
  }
}

TEST_F(RowIterTest, ChainsDeeperThanTheStackFailCleanly) {
  // A plan of 100,000 nested LIMITs is refused while it is built; a chain of that length made
  // by hand refuses its pull and is destroyed without recursion.
  PlanOp plan = single_row();
  // Each pass moves the plan so far into a new LIMIT, so the single row ends up innermost, under
  // 100,000 levels. This is done before the small stack is entered.
  for (int i = 0; i < 100'000; ++i) plan = LimitOp{1, box_plan_op(std::move(plan))};
  // The stack is 512 KiB times the scale factor, so one frame per level would have only about 5
  // bytes at a scale of 1.
  tessaryn::testing::run_on_stack(512 * 1024 * tessaryn::testing::kStackScale, [&] {
    ExecutionContext ctx;
    EXPECT_EQ(error_text(build_row_iter(conn(), plan, ctx)),
              "SemanticError(Other) at runtime: plan is nested too deeply to execute\n"
              "  hint: simplify the query or split it into multiple statements");
    RowIterPtr chain = make_single_row_iter();
    // Wrapping pulls nothing, so the depth is first met by the `next()` below.
    for (int i = 0; i < 100'000; ++i) chain = make_limit_row_iter(std::move(chain), 1);
    // Only the presence of an error is checked, not its wording.
    EXPECT_NE(error_text(chain->next()), "(no error)");
    // Released while still on the small stack, so a destructor that called itself once per level
    // would overflow here.
    chain.reset();
  });
}

}  // namespace
}  // namespace tessaryn::cypher
