// The slot pipeline: each iterator's rules over a scripted child that counts its pulls, the
// construction of the tree from plans (sources, operators run by the row executor, the
// unsupported-operator assertion), and runs of planned statements through `execute_plan`.
#include "cypher/iter_slot.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "executor/plan_builders.h"
#include "planner/planner_test_util.h"
#include "storage/edge.h"
#include "storage/fts.h"
#include "storage/index.h"
#include "storage/node.h"
#include "thread_stack.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;
using Names = std::vector<std::string>;
using Records = std::vector<SlotRecord>;

// Slots take the order of the names, so the records written by hand in these tests are positional:
// slot i holds the value of names[i].
SlotLayout layout_of(const Names& names) {
  SlotLayout layout;
  layout.add_names(names);
  return layout;
}

// Hands out its script one entry per pull (a record, or an error), then the end; counts pulls.
class ScriptedIter final : public SlotIter {
 public:
  // The counter belongs to the caller and must outlive the iterator. It is never reset here, so a
  // test that checks it starts from a fresh zero.
  ScriptedIter(Names names, std::vector<Result<SlotRecord>> script, int& pulls)
      : layout_(layout_of(names)), script_(std::move(script)), pulls_(pulls) {}

  Result<std::optional<SlotRecord>> next() override {
    // Counted before the end check, so the pull that only discovers the end counts too: draining
    // five records to the end costs six pulls.
    ++pulls_;
    // The position stays put at the end, so every further pull gives the end again while the
    // counter still goes up. That is how a needless extra pull shows.
    if (position_ == script_.size()) return std::nullopt;
    Result<SlotRecord>& entry = script_[position_++];
    // The error entry has already been stepped over, so a pull after an error would go on to the
    // entry behind it. An iterator that carries on past a failure is therefore not stopped by the
    // script.
    if (!entry) return tl::make_unexpected(entry.error());
    // The record is moved out, so a script plays once; a test that needs the same input again
    // builds a new iterator.
    return std::move(*entry);
  }
  const SlotLayout& layout() const override { return layout_; }

 private:
  SlotLayout layout_;
  std::vector<Result<SlotRecord>> script_;
  std::size_t position_ = 0;
  // A reference, because the iterator is handed over inside a SlotIterPtr and the test can then
  // read the count only through its own variable.
  int& pulls_;
};

// For scripts of records alone. A script with an error in it is built as a vector of results and
// given to ScriptedIter directly.
SlotIterPtr scripted(Names names, Records records, int& pulls) {
  std::vector<Result<SlotRecord>> script(records.begin(), records.end());
  return std::make_unique<ScriptedIter>(std::move(names), std::move(script), pulls);
}

// One-column records x = each value.
SlotIterPtr xs(std::vector<Value> values, int& pulls) {
  Records records;
  for (Value& v : values) records.push_back(SlotRecord{std::move(v)});
  return scripted({"x"}, std::move(records), pulls);
}

// For iterators that must not fail: an error is recorded as a test failure and the records
// gathered so far are returned. Tests that expect an error use drain_slot_iter or look at next()
// themselves.
Records drained(SlotIter& iter) {
  Records out;
  while (true) {
    auto next = iter.next();
    EXPECT_TRUE(next) << error_text(next);
    // The result is tested before the optional inside it, since an error has no optional to look
    // into.
    if (!next || !*next) return out;
    out.push_back(std::move(**next));
  }
}

// Expected output in the shape that xs feeds in, one single-slot record per value.
Records column(std::vector<Value> values) {
  Records records;
  for (Value& v : values) records.push_back(SlotRecord{std::move(v)});
  return records;
}

// Printed through error_text this reads "SemanticError(Other) at runtime: " and then the text; the
// tests compare that whole string, so a wrapped or replaced error would fail them.
Error failure(std::string text) {
  return QueryError::new_owned(ErrorPhase::Runtime, QueryErrorCode::Other, std::move(text));
}

// The fixture supplies the database connection that the evaluating iterators take, even where the
// test stores nothing in it.
class SlotIterTest : public tessaryn::testing::GraphDbTest {};

// The pull counts matter as much as the records. Limit 2 makes two pulls and no third to look for
// the end; limit 9 over five records makes five and one for the end. Skip 3 drops three, passes
// two and meets the end, six in all.
TEST_F(SlotIterTest, SkipAndLimitPullOnlyWhatTheyNeed) {
  const std::vector<Value> five{Value(1), Value(2), Value(3), Value(4), Value(5)};
  struct Case {
    const char* name;
    bool limit;
    std::uint64_t count;
    Records expected;
    int pulls;
  } cases[] = {
      {"limit 2 of five", true, 2, column({Value(1), Value(2)}), 2},
      {"limit 0", true, 0, {}, 0},
      {"limit past the end", true, 9, column(five), 6},
      {"skip 3", false, 3, column({Value(4), Value(5)}), 6},
      {"skip 0", false, 0, column(five), 6},
      {"skip past the end", false, 9, {}, 6},
  };
  for (const Case& c : cases) {
    // Declared before the iterator in each round, so it is destroyed after the iterator that
    // refers to it.
    int pulls = 0;
    SlotIterPtr iter = c.limit ? make_limit_slot_iter(xs(five, pulls), c.count)
                               : make_skip_slot_iter(xs(five, pulls), c.count);
    EXPECT_EQ(drained(*iter), c.expected) << c.name;
    EXPECT_EQ(pulls, c.pulls) << c.name;
    // Used up: an exhausted limit never pulls again.
    auto again = iter->next();
    EXPECT_TRUE(again && !*again) << c.name;
    // Only a limit that was reached is held to this. With limit 9 the count never ran out, so
    // asking again may reach the child once more, and a skip has no count that would stop it.
    if (c.limit && c.count < 5) {
      EXPECT_EQ(pulls, c.pulls) << c.name;
    }
  }
}

// The test is for the Boolean true and nothing that resembles it: Null, false, the number 1 and
// the text "true" are all dropped, and only the first and last of the six records pass.
TEST_F(SlotIterTest, FilterKeepsOnlyTrue) {
  int pulls = 0;
  const Expr x = var("x");
  auto filter = make_filter_slot_iter(
      xs({Value(true), Value(), Value(false), Value(1), Value("true"), Value(true)}, pulls), x,
      conn());
  EXPECT_EQ(drained(*filter), column({Value(true), Value(true)}));

  // An evaluation error ends the iteration with that error.
  const Expr failing = bin(var("x"), BinaryOperator::Add, lit(1));
  // Adding 1 to a map cannot be evaluated. Only the presence of an error is checked here, not its
  // wording.
  auto bad = make_filter_slot_iter(xs({Value(ValueMap{})}, pulls), failing, conn());
  EXPECT_NE(error_text(bad->next()), "(no error)");
}

// Equality here is stricter than numeric equality, and it covers hidden columns such as x.__id, so
// two records that would look the same in a result can both be kept.
TEST_F(SlotIterTest, DistinctHashesEverySlotAndKeepsTheFirst) {
  int pulls = 0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto distinct =
      make_distinct_slot_iter(scripted({"x", "x.__id"},
                                       {
                                           {Value(1), Value()},
                                           {Value(1.0), Value()},  // 1.0 is not 1
                                           {Value(1), Value()},
                                           {Value(), Value()},
                                           {Value(), Value()},    // two Nulls are equal
                                           {Value(1), Value(7)},  // a hidden column counts
                                           {Value(nan), Value()},
                                           {Value(nan), Value()},  // the same bits
                                           {Value(0.0), Value()},
                                           {Value(-0.0), Value()},
                                       },
                                       pulls));
  // Seven of the ten inputs remain. The third repeats the first, the fifth repeats the Null record
  // and the eighth repeats the NaN; 1 and 1.0 stay apart, as do 0.0 and -0.0. For this comparison
  // to pass, Value equality must itself take the two NaNs as equal.
  EXPECT_EQ(drained(*distinct), (Records{{Value(1), Value()},
                                         {Value(1.0), Value()},
                                         {Value(), Value()},
                                         {Value(1), Value(7)},
                                         {Value(nan), Value()},
                                         {Value(0.0), Value()},
                                         {Value(-0.0), Value()}}));
  // Distinct drops records but not slots, so operators above it find the child's columns
  // unchanged, hidden ones included.
  EXPECT_EQ(distinct->layout().names(), (Names{"x", "x.__id"}));
}

TEST_F(SlotIterTest, SortIsStableAndAFailingKeyFailsTheSort) {
  int pulls = 0;
  // The column i is the input position. It is not a sort key, so it shows where each record went
  // and whether ties kept their order.
  const Names names{"a", "b", "i"};
  const Records input{{Value(1), Value("y"), Value(0)},
                      {Value(2), Value("x"), Value(1)},
                      {Value(1), Value("x"), Value(2)},
                      {Value("t"), Value("x"), Value(3)},
                      {Value(2), Value("x"), Value(4)}};
  // Names and input are copied into each script, so every call sorts the full, untouched input.
  auto sort = [&](std::vector<SortItem> items) {
    return make_sort_slot_iter(scripted(names, input, pulls), std::move(items), conn());
  };
  std::vector<Value> is;
  for (SlotRecord& r : drained(*sort({SortItem{var("a"), true}, SortItem{var("b"), false}}))) {
    is.push_back(r[2]);
  }
  // With a descending and then b ascending, the two records with a = 2 come first and tie on b, so
  // they stay in input order, 1 then 4. Among those with a = 1, "x" (2) precedes "y" (0). The text
  // comes last, so descending order puts numbers before strings.
  EXPECT_EQ(is, (std::vector<Value>{Value(1), Value(4), Value(2), Value(0), Value(3)}));
  // a * 2 fails for the text, ascending and descending: the sort fails with that error.
  const Expr a_twice = bin(var("a"), BinaryOperator::Mul, lit(2));
  // The key fails on the fourth record, after three good ones. Both directions are tried because
  // neither the error nor its text may depend on how keys are compared.
  for (bool descending : {false, true}) {
    EXPECT_EQ(error_text(drain_slot_iter(*sort({SortItem{a_twice, descending}}))),
              "TypeError(InvalidArgumentType) at runtime: Type mismatch: cannot apply `*` to "
              "String and Integer");
  }
}

TEST_F(SlotIterTest, MaterializingIteratorsReturnTheChildsErrorAndNothingElse) {
  // Kind 0 is sort, which has to see all its input before its first record, and kind 1 is
  // distinct. Both get the same script: two good records, then an error.
  for (int kind = 0; kind < 2; ++kind) {
    int pulls = 0;
    std::vector<Result<SlotRecord>> script{SlotRecord{Value(1)}, SlotRecord{Value(2)},
                                           tl::make_unexpected(failure("third pull"))};
    SlotIterPtr child = std::make_unique<ScriptedIter>(Names{"x"}, std::move(script), pulls);
    const std::vector<SortItem> items{SortItem{var("x"), false}};
    SlotIterPtr iter = kind == 0 ? make_sort_slot_iter(std::move(child), items, conn())
                                 : make_distinct_slot_iter(std::move(child));
    EXPECT_EQ(error_text(drain_slot_iter(*iter)), "SemanticError(Other) at runtime: third pull");
    // Two records and the error make three pulls. A fourth would mean the iterator went back to a
    // child that had already failed.
    EXPECT_EQ(pulls, 3);
  }
}

TEST_F(SlotIterTest, ProjectCopiesConvertsOrEvaluates) {
  // The flags x.__deleted sit beside each variable: n is live and m is deleted, so the same kind
  // of property read succeeds for one and fails for the other.
  const Names names{"n", "n.name", "n.__deleted", "c", "m", "m.name", "m.__deleted"};
  const SlotRecord in{Value(1), Value("Ann"), Value(false), Value(7),
                      Value(2), Value("Bob"), Value(true)};
  const Params params{{"p", Value("param")}};
  // Parameters reach expression evaluation through this slot rather than as an argument. The guard
  // must stay in scope while the iterator is pulled, and the map it points to is declared first so
  // that it outlives the guard.
  SlotGuard<const Params> slot(current_params_slot(), &params);
  struct Case {
    const char* name;
    // An item finds its output slot by column name, the alias or else the expression's text: the
    // literal 42 without an alias goes to the column "42". The layout is given apart from the
    // items so that the two can disagree.
    std::vector<ReturnItem> items;
    Names layout;
    SlotRecord expected;  // empty: the error below
    std::string error;
  } cases[] = {
      {"property column copied", {item(prop("n", "name"), "x")}, {"x"}, {Value("Ann")}, ""},
      {"literal", {item(lit(42))}, {"42"}, {Value(42)}, ""},
      {"evaluated", {item(param("p"), "p")}, {"p"}, {Value("param")}, ""},
      // The aggregate's value stored under the alias.
      {"aggregate under its alias", {item(call("count", {var("n")}), "c")}, {"c"}, {Value(7)}, ""},
      {"other call under the alias is evaluated",
       {item(call("toUpper", {prop("n", "name")}), "c")},
       {"c"},
       {Value("ANN")},
       ""},
      // No column in the layout: never evaluated, so the failing item does not fail the row.
      {"item without a column",
       {item(lit(1), "one"), item(bin(lit(1), BinaryOperator::Add, lits("a")), "bad")},
       {"one"},
       {Value(1)},
       ""},
      {"deleted entity",
       {item(prop("m", "name"))},
       {"m.name"},
       {},
       "EntityNotFound(Other) at runtime: DeletedEntityAccess: cannot access property `name` on "
       "deleted entity `m`"},
      // Two items of one column: the later value in the earlier place.
      {"same column twice", {item(lit(1), "a"), item(lit(2), "a")}, {"a"}, {Value(2)}, ""},
  };
  for (const Case& c : cases) {
    int pulls = 0;
    auto project =
        make_project_slot_iter(scripted(names, {in}, pulls), c.items, layout_of(c.layout), conn());
    auto out = project->next();
    // An empty error text marks a case that must give a record; otherwise the first pull itself
    // has to return the error.
    if (c.error.empty()) {
      ASSERT_TRUE(out && *out) << c.name << ": " << error_text(out);
      EXPECT_EQ(**out, c.expected) << c.name;
    } else {
      EXPECT_EQ(error_text(out), c.error) << c.name;
    }
  }
}

// One property column read by two items and an evaluation after them: moving the value out
// early would lose it.
TEST_F(SlotIterTest, ProjectMovesAValueOnlyAtItsLastRead) {
  // The projection may take values out of its input record, but n.name has three readers here: a
  // and b copy the column and c evaluates toUpper over it. If a or b took the value, a later
  // reader would no longer find "Ann".
  int pulls = 0;
  const std::vector<ReturnItem> items{item(prop("n", "name"), "a"), item(prop("n", "name"), "b"),
                                      item(call("toUpper", {prop("n", "name")}), "c")};
  auto project =
      make_project_slot_iter(scripted({"n", "n.name"}, {{Value(1), Value("Ann")}}, pulls), items,
                             layout_of({"a", "b", "c"}), conn());
  EXPECT_EQ(drained(*project), (Records{{Value("Ann"), Value("Ann"), Value("ANN")}}));
}

TEST_F(SlotIterTest, UnwindBindsEachElement) {
  // The zip property has no column in the layout below, so it must vanish without disturbing the
  // slots beside it.
  const Node ann{NodeId(3), {"P"}, PropertyMap{{"name", Value("Ann")}, {"zip", Value(1)}}};
  const Edge knows{NodeId(3), NodeId(4), "KNOWS", PropertyMap{{"w", Value(0.5)}}};
  // The two relationships differ only in the sequence number, so the cases show x.__edge_seq as
  // Null for the one and 5 for the other.
  Edge stored = knows;
  stored.seq = 5;
  // One layout with columns for every kind of element. What an element cannot fill is Null,
  // written {} in the expected records. The variable x holds the id for a node but the whole value
  // for a relationship or a map, and k is carried over from the input record.
  const Names unwind_layout{"k",       "x",       "x.__id",   "x.__label",    "x.__labels",
                            "x.__src", "x.__dst", "x.__type", "x.__edge_seq", "x.name",
                            "x.w"};
  struct Case {
    const char* name;
    Value list;
    Records expected;
    std::string error;
  } cases[] = {
      {"null", Value(), {}, ""},
      {"empty list", Value(ValueList{}), {}, ""},
      {"not a list",
       Value(5),
       {},
       "SemanticError(Other) at semantic analysis: UNWIND requires a list, got: 5"},
      {"scalars and null",
       Value(ValueList{Value(1), Value()}),
       {{Value("k"), Value(1), {}, {}, {}, {}, {}, {}, {}, {}, {}},
        {Value("k"), Value(), {}, {}, {}, {}, {}, {}, {}, {}, {}}},
       ""},
      {"a node as a scan binds it",
       Value(ValueList{Value(ann)}),
       {{Value("k"),
         Value(3),
         Value(3),
         Value("P"),
         Value(ValueList{Value("P")}),
         {},
         {},
         {},
         {},
         Value("Ann"),
         {}}},
       ""},
      {"a relationship",
       Value(ValueList{Value(knows)}),
       {{Value("k"),
         Value(knows),
         {},
         {},
         {},
         Value(3),
         Value(4),
         Value("KNOWS"),
         {},
         {},
         Value(0.5)}},
       ""},
      // Its sequence number tells it from its parallel siblings.
      {"a stored relationship",
       Value(ValueList{Value(stored)}),
       {{Value("k"),
         Value(stored),
         {},
         {},
         {},
         Value(3),
         Value(4),
         Value("KNOWS"),
         Value(5),
         {},
         Value(0.5)}},
       ""},
      {"a map",
       Value(ValueList{Value(ValueMap{{"name", Value("m")}, {"other", Value(1)}})}),
       {{Value("k"),
         Value(ValueMap{{"name", Value("m")}, {"other", Value(1)}}),
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         Value("m"),
         {}}},
       ""},
  };
  // The list comes in as a parameter, so one expression serves every case. Null and an empty list
  // both give no records, while a list holding a Null gives a record for it.
  for (const Case& c : cases) {
    int pulls = 0;
    const Params params{{"list", c.list}};
    SlotGuard<const Params> slot(current_params_slot(), &params);
    const Expr list = param("list");
    // Two input records: each unwinds the same list.
    auto unwind = make_unwind_slot_iter(scripted({"k"}, {{Value("k")}, {Value("k")}}, pulls), list,
                                        "x", layout_of(unwind_layout), conn());
    if (!c.error.empty()) {
      EXPECT_EQ(error_text(unwind->next()), c.error) << c.name;
      // An error case ends at its first pull, so neither the doubled records nor the pull count
      // applies to it.
      continue;
    }
    // The child hands out two equal records and each unwinds the whole list, so the expected
    // records appear twice over.
    Records expected = c.expected;
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(drained(*unwind), expected) << c.name;
    // Two input records and the end. The count is three even for Null and the empty list: an input
    // that yields nothing makes the iterator go on to the next one, not stop.
    EXPECT_EQ(pulls, 3) << c.name;
  }
}

// Each input record is expanded only when the last one's rows are out; a Limit above stops the
// pulls. Properties of the target outside the layout are left behind.
TEST_F(SlotIterTest, ExpandStreamsOneInputRecordAtATime) {
  // Node a has an outgoing relationship to b and one to c, and lone has none, so a source gives
  // either two records or nothing.
  const NodeId a = *create_node(conn(), {"A"}, {});
  const NodeId b = *create_node(conn(), {"B"}, PropertyMap{{"x", Value(1)}, {"y", Value(0)}});
  const NodeId c = *create_node(conn(), {"B"}, PropertyMap{{"x", Value(2)}});
  const NodeId lone = *create_node(conn(), {"A"}, {});
  for (NodeId to : {b, c}) ASSERT_TRUE(create_edge(conn(), a, to, "T", {}));
  // The operator supplies the variables, the type, the direction and the single hop. Its own child
  // is a filler: the input records come from the scripted iterator, not from the plan.
  const PlanOp plan = ExpandOp{"a", "b", {"T"}, std::nullopt, Direction::Outgoing,      false,
                               1,   1,   {},    std::nullopt, box_plan_op(single_row())};
  // The target's id is written twice, in b and in b.__id. Of b's properties only x has a column,
  // so y = 0 on the first target must not show up.
  const Names names{"a", "b", "b.__id", "b.x"};
  const auto id = [](NodeId n) { return Value(static_cast<std::int64_t>(n.value)); };
  const SlotRecord to_b{id(a), id(b), id(b), Value(1)};
  const SlotRecord to_c{id(a), id(c), id(c), Value(2)};
  struct Case {
    const char* name;
    std::vector<NodeId> sources;
    std::optional<std::uint64_t> limit;
    Records expected;
    // With sources a, lone, a and limit 3, the first a gives two records, lone gives none and the
    // second a gives the third, so three pulls are enough. Limit 1 needs one, and a full drain
    // needs three and the end, four.
    int pulls;
  } cases[] = {
      {"every source", {a, lone, a}, std::nullopt, {to_b, to_c, to_b, to_c}, 4},
      {"limit 1", {a, lone, a}, 1, {to_b}, 1},
      {"limit 3", {a, lone, a}, 3, {to_b, to_c, to_b}, 3},
      {"no match, then the end", {lone}, std::nullopt, {}, 2},
      {"no input", {}, std::nullopt, {}, 1},
  };
  for (const Case& k : cases) {
    int pulls = 0;
    Records inputs;
    for (NodeId n : k.sources) inputs.push_back(SlotRecord{id(n)});
    SlotIterPtr iter = make_expand_slot_iter(
        scripted({"a"}, std::move(inputs), pulls), *plan.as<ExpandOp>(), layout_of(names), conn(),
        ExecutionContext().max_traversal_work, PropertyAccessMap());
    // The limit takes over the expansion, so the count still measures pulls on the scripted child
    // two levels down.
    if (k.limit) iter = make_limit_slot_iter(std::move(iter), *k.limit);
    EXPECT_EQ(drained(*iter), k.expected) << k.name;
    EXPECT_EQ(pulls, k.pulls) << k.name;
  }
}

TEST_F(SlotIterTest, AggregateGroupsInOrderOfFirstAppearance) {
  const std::vector<Expr> keys{var("k")};
  // This is count(v) stored under c, without DISTINCT. As it counts an argument and not rows, a
  // Null v does not add to it.
  const std::vector<AggregateItem> counts{AggregateItem{
      "count", "c", std::nullopt, var("v"), std::nullopt, false, AggregateFunction::Count}};
  const Records input{{Value("b"), Value(1)}, {Value("a"), Value()}, {Value("b"), Value(2)}};
  // Group "b" has the values 1 and 2 and counts 2; group "a" has only a Null, so it counts 0 but
  // still gets its record. Over no input, an aggregate without keys gives one record with 0, and
  // one with keys gives none, since no group was ever opened.
  struct Case {
    const char* name;
    std::vector<Expr> keys;
    Records input;
    Names layout;
    Records expected;
  } cases[] = {
      {"by key", keys, input, {"k", "c"}, {{Value("b"), Value(2)}, {Value("a"), Value(0)}}},
      {"no keys", {}, input, {"c"}, {{Value(2)}}},
      {"no keys over nothing", {}, {}, {"c"}, {{Value(0)}}},
      {"keys over nothing", keys, {}, {"k", "c"}, {}},
  };
  for (const Case& c : cases) {
    int pulls = 0;
    auto aggregate = make_aggregate_slot_iter(scripted({"k", "v"}, c.input, pulls), c.keys, counts,
                                              layout_of(c.layout), conn());
    EXPECT_EQ(drained(*aggregate), c.expected) << c.name;
  }

  // Group "a" is already open when the second pull fails. The error must come out in place of a
  // record for the part that was counted.
  int pulls = 0;
  std::vector<Result<SlotRecord>> script{SlotRecord{Value("a"), Value(1)},
                                         tl::make_unexpected(failure("second pull"))};
  auto failing = make_aggregate_slot_iter(
      std::make_unique<ScriptedIter>(Names{"k", "v"}, std::move(script), pulls), keys, counts,
      layout_of({"k", "c"}), conn());
  EXPECT_EQ(error_text(drain_slot_iter(*failing)), "SemanticError(Other) at runtime: second pull");
}

TEST_F(SlotIterTest, DrainingGivesRowsOrTheFirstError) {
  int pulls = 0;
  // The source for plans that start from nothing: one record with no slots, which drains to one
  // empty row. No row at all would leave the operators above it with nothing to work on.
  auto single = make_single_row_slot_iter();
  auto rows = drain_slot_iter(*single);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE(rows->front().empty());

  auto empty = xs({}, pulls);
  EXPECT_EQ(columns_of(*drain_slot_iter(*empty)), std::vector<Columns>{});

  // The records before the error are not returned along with it, and the one after it must not let
  // the drain pass the error over and report success.
  std::vector<Result<SlotRecord>> script{SlotRecord{Value(1)}, SlotRecord{Value(2)},
                                         tl::make_unexpected(failure("third pull")),
                                         SlotRecord{Value(4)}};
  ScriptedIter failing({"x"}, std::move(script), pulls);
  EXPECT_EQ(error_text(drain_slot_iter(failing)), "SemanticError(Other) at runtime: third pull");

  // Rows from the row executor: a name the row lacks is Null, a column the layout lacks goes.
  Row row;
  // The layout decides what is kept: extra has no slot and is dropped, b goes to the second slot
  // although the row was filled in another order, and a, which the row lacks, becomes Null.
  row.insert("extra", Value(1));
  row.insert("b", Value(2));
  std::vector<Row> from_rows;
  from_rows.push_back(std::move(row));
  auto converted = make_row_exec_slot_iter(layout_of({"a", "b"}), std::move(from_rows), {});
  EXPECT_EQ(columns_of(*drain_slot_iter(*converted)),
            (std::vector<Columns>{{{"a", Value()}, {"b", Value(2)}}}));
}

// ---- trees built from plans

class SlotPipelineTest : public PlannerTest {
 protected:
  // A failed creation marks the test as failed and returns id 0, so the caller runs on. On the
  // fresh database the ids start at 1, which the scan test below relies on.
  NodeId node(Names labels, PropertyMap properties = {}) {
    auto id = create_node(conn(), labels, properties);
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? *id : NodeId(0);
  }
  // A failing ASSERT leaves only this helper; the test is marked as failed but its next statement
  // still runs.
  void ok(Result<void> r) { ASSERT_TRUE(r) << r.error().to_string(); }

  // Leaving row_executor false lets run_plan use the slot pipeline for a plan it accepts; true
  // forces the same plan through the row executor, which gives the tests their reference rows.
  Result<std::vector<Row>> run(const PlanOp& plan, bool row_executor = false,
                               std::uint64_t max_rows = 0) {
    ExecutionContext ctx;
    ctx.force_row_executor = row_executor;
    ctx.max_rows = max_rows;
    return run_plan(conn(), plan, ctx);
  }
  // Rows of the statement from the slot pipeline, which must accept its plan.
  Result<std::vector<Row>> query(const std::string& text) {
    const PlanOp plan = planned(text);
    // EXPECT and not ASSERT, because the fatal form can only be used in functions that return
    // void.
    EXPECT_TRUE(is_slot_supported(plan)) << text;
    return run(plan);
  }
};

TEST_F(SlotPipelineTest, ScansCopyOnlyTheReadProperties) {
  node({"P"}, PropertyMap{{"name", Value("Ann")}, {"age", Value(40)}, {"zip", Value(1)}});
  node({"P"}, PropertyMap{{"name", Value("Bob")}, {"age", Value(20)}});
  node({"Q"}, PropertyMap{{"name", Value("Cy")}, {"age", Value(50)}});

  const PlanOp scan_plan = ScanOp{"P", "n"};
  // Written by hand in place of collect_property_accesses: only age counts as read, so the scan's
  // records have no slot for name or zip although the first node stores both.
  PropertyAccessMap accesses{{"n", {"age"}}};
  ExecutionContext ctx;
  auto scan = build_slot_iter(conn(), scan_plan, ctx, accesses);
  ASSERT_TRUE(scan) << error_text(scan);
  // Besides the property, a scan fills the variable with the node's id and adds the hidden id and
  // label columns. The third node has another label and gives no record.
  EXPECT_EQ(columns_of(*drain_slot_iter(**scan)),
            (std::vector<Columns>{{{"n", Value(1)},
                                   {"n.__id", Value(1)},
                                   {"n.__label", Value("P")},
                                   {"n.__labels", Value(ValueList{Value("P")})},
                                   {"n.age", Value(40)}},
                                  {{"n", Value(2)},
                                   {"n.__id", Value(2)},
                                   {"n.__label", Value("P")},
                                   {"n.__labels", Value(ValueList{Value("P")})},
                                   {"n.age", Value(20)}}}));

  // Here the accesses come from the whole statement: the filter reads age, and the projection
  // reads name and zip. Ann is 40 and passes; Bob is 20 and does not.
  auto rows = query("MATCH (n:P) WHERE n.age > 30 RETURN n.name AS name, n.zip AS zip");
  ASSERT_TRUE(rows) << error_text(rows);
  EXPECT_EQ(columns_of(*rows), (std::vector<Columns>{{{"name", Value("Ann")}, {"zip", Value(1)}}}));
  // A label that no node has is an empty result, not an error.
  auto none = query("MATCH (n:Nobody) RETURN n.name AS name");
  ASSERT_TRUE(none) << error_text(none);
  EXPECT_TRUE(none->empty());
}

// A scan reads its label a part at a time as records are pulled: a LIMIT that is met in the
// first part reads no other, and a whole scan across parts gives the row executor's rows.
TEST_F(SlotPipelineTest, ScansReadAPartAtATime) {
  const PropertyMap other{{"name", Value("Q")}};
  // Enough nodes that a full scan needs more than one part. The other label's nodes fall at i = 0,
  // 500, 1000, 1500 and 2000, so the ids of the scanned label have gaps.
  for (int i = 0; i < 2500; ++i) {
    node({"P"}, PropertyMap{{"i", Value(i)}});
    if (i % 500 == 0) node({"Q"}, other);  // rows of another label between them
  }
  int parts = 0;
  // SQLite calls the hook when a statement starts to run. It takes a plain function pointer, so
  // the lambda captures nothing and reaches the counter through the context pointer given last.
  sqlite3_trace_v2(
      conn().raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* count, void* stmt, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        // Only statements that read node records count, one for each part of a scan. The check
        // depends on the exact start of the scan's SQL, so the two have to change together.
        if (sql != nullptr && std::string_view(sql).starts_with("SELECT key, value FROM nodes")) {
          ++*static_cast<int*>(count);
        }
        return 0;
      },
      &parts);
  auto first = query("MATCH (n:P) RETURN n.i AS i LIMIT 3");
  // Saved before the reset below, because both runs use the one counter. The query has been
  // drained by now, so no part of it is left to be counted later.
  const int limited_parts = parts;
  parts = 0;
  // The filter keeps only i = 999 and i = 1999, far apart, so a scan that stopped after its first
  // part or lost the place where the next one begins would not give both.
  const PlanOp whole = planned("MATCH (n:P) WHERE n.i % 1000 = 999 RETURN n.i AS i");
  auto slot = run(whole);
  const int whole_parts = parts;
  // The hook is removed before the first ASSERT, which could otherwise leave the test with the
  // connection still pointing at the dead counter. It also keeps the row executor's reads below
  // out of the count.
  sqlite3_trace_v2(conn().raw(), 0, nullptr, nullptr);
  ASSERT_TRUE(first) << error_text(first);
  EXPECT_EQ(columns_of(*first),
            (std::vector<Columns>{{{"i", Value(0)}}, {{"i", Value(1)}}, {{"i", Value(2)}}}));
  EXPECT_EQ(limited_parts, 1);
  EXPECT_GT(whole_parts, 1);
  ASSERT_TRUE(slot) << error_text(slot);
  auto rows = run(whole, true);
  ASSERT_TRUE(rows) << error_text(rows);
  EXPECT_EQ(columns_of(*slot), columns_of(*rows));
  EXPECT_EQ(slot->size(), 2u);
}

// A plan the pipeline accepts returns every row under a row limit, whichever executor runs it.
TEST_F(SlotPipelineTest, RowLimitLeavesAcceptedPlansAlone) {
  // One node more than the limit of 10 passed below, so a limit that was applied would show as an
  // error or a missing row.
  for (int i = 0; i < 11; ++i) node({"P"});
  const PlanOp plan = planned("MATCH (n:P) RETURN n.name AS name");
  ASSERT_TRUE(is_slot_supported(plan));
  for (const bool row_executor : {false, true}) {
    auto rows = run(plan, row_executor, 10);
    ASSERT_TRUE(rows) << error_text(rows);
    EXPECT_EQ(rows->size(), 11u) << row_executor;
  }
}

TEST_F(SlotPipelineTest, IndexLookups) {
  ok(create_property_index(conn(), "P", Names{"name"}));
  const PropertyMap ann{{"name", Value("Ann")}, {"age", Value(40)}};
  // Both nodes are named Ann and the entries are written to the index here, so the lookup finds
  // two nodes and the filter on age has to drop the one aged 20.
  for (const PropertyMap& props : {ann, PropertyMap{{"name", Value("Ann")}, {"age", Value(20)}}}) {
    const NodeId n = node({"P"}, props);
    ok(update_index_entries(conn(), n, Names{"P"}, nullptr, props));
  }
  const PlanOp plan = planned("MATCH (n:P) WHERE n.name = 'Ann' AND n.age > 30 RETURN n.age AS a");
  ASSERT_TRUE(is_slot_supported(plan));
  auto rows = run(plan);
  ASSERT_TRUE(rows) << error_text(rows);
  EXPECT_EQ(columns_of(*rows), (std::vector<Columns>{{{"a", Value(40)}}}));

  // An entry whose node is gone fails the statement before any record.
  ok(update_index_entries(conn(), NodeId(999), Names{"P"}, nullptr, ann));
  // LIMIT 0 never pulls its child, so an error that still appears must have been raised while the
  // tree was built: the lookup reads its nodes then and not record by record.
  EXPECT_EQ(error_text(run(planned("MATCH (n:P) WHERE n.name = 'Ann' RETURN n.age AS a LIMIT 0"))),
            "node not found: NodeId(999)");
}

// Reading a whole node from an UNWIND list gives all its properties, not only those the plan
// reads: the record of the scan holds only the read ones, so that UNWIND runs on the row
// executor.
TEST_F(SlotPipelineTest, UnwindOfAnEntityVariableSeesTheWholeEntity) {
  node({"P"}, PropertyMap{{"name", Value("Ann")}, {"age", Value(40)}});
  // The statements read name only through m and age only through n. The second hides the node
  // inside a list comprehension, so a check for a bare variable in the list would not be enough.
  for (const char* text : {"MATCH (n:P) UNWIND [n] AS m RETURN m.name AS name, n.age AS age",
                           "MATCH (n:P) UNWIND [x IN [n] | x] AS m RETURN m.name AS name, "
                           "n.age AS age"}) {
    auto rows = query(text);
    ASSERT_TRUE(rows) << error_text(rows);
    EXPECT_EQ(columns_of(*rows),
              (std::vector<Columns>{{{"name", Value("Ann")}, {"age", Value(40)}}}))
        << text;
  }
  // A list variable unwinds in the pipeline.
  auto rows = query("WITH [{k: 1}, {k: 2}] AS l UNWIND l AS x RETURN x.k AS k");
  ASSERT_TRUE(rows) << error_text(rows);
  EXPECT_EQ(columns_of(*rows), (std::vector<Columns>{{{"k", Value(1)}}, {{"k", Value(2)}}}));
}

// Expansions in the pipeline give the row executor's rows: parallel relationships apart, a
// self-loop to a bound target, a relationship not matched twice, variable-length walks and a
// relationship property map read from the row.
TEST_F(SlotPipelineTest, ExpansionsGiveTheRowExecutorsRows) {
  const NodeId a = node({"A"}, PropertyMap{{"x", Value(1)}});
  const NodeId b = node({"B"}, PropertyMap{{"x", Value(2)}});
  const NodeId c = node({"C"}, PropertyMap{{"x", Value(3)}});
  const auto edge = [&](NodeId from, NodeId to, const char* type, PropertyMap properties) {
    ASSERT_TRUE(create_edge(conn(), from, to, type, properties));
  };
  // Two parallel T relationships from a to b, a U loop on b, and T from b to c and from c back to
  // a. The last two have no w, which reads as Null.
  edge(a, b, "T", PropertyMap{{"w", Value(1)}});
  edge(a, b, "T", PropertyMap{{"w", Value(2)}});
  edge(b, b, "U", PropertyMap{{"w", Value(9)}});
  edge(b, c, "T", {});
  edge(c, a, "T", {});
  // The fourth query gives 4 rows: r1 is either parallel relationship, and r2 is then the other
  // one or the one to c. The fifth gives two walks of length 2 to c and two of length 3 back to a.
  // In the sixth only the relationship with w = 1 equals its start's x, and no walk goes on from
  // b.
  struct Case {
    const char* query;
    std::size_t rows;
  } cases[] = {
      {"MATCH (a:A)-[r:T]->(b) RETURN b.x AS x, r.w AS w", 2},
      {"MATCH (b:B)-[r:U]->(b) RETURN r.w AS w, b.x AS x", 1},
      {"MATCH (a:A)-[r]-(b) RETURN r.w AS w, b.x AS x ORDER BY w DESC", 3},
      {"MATCH (a:A)-[r1:T]->(b)-[r2:T]-(c) RETURN r1.w AS w1, r2.w AS w2, c.x AS x", 4},
      {"MATCH (a:A)-[:T*2..3]->(c) RETURN c.x AS x", 4},
      {"MATCH (a)-[:T*1..2 {w: a.x}]->(b) RETURN a.x AS from, b.x AS x", 1},
      {"MATCH (a:A)-[*0..1]-(b) WHERE b.x > 1 RETURN DISTINCT b.x AS x SKIP 1", 1},
      {"MATCH (a:A)-[:T]->(b) RETURN a.x AS k, count(b.x) AS n, collect(b.x) AS l", 1},
  };
  for (const Case& k : cases) {
    const PlanOp plan = planned(k.query);
    EXPECT_TRUE(is_slot_supported(plan)) << k.query;
    auto slot = run(plan);
    auto rows = run(plan, true);
    ASSERT_TRUE(slot && rows) << k.query << ": " << error_text(slot) << " / " << error_text(rows);
    EXPECT_EQ(columns_of(*slot), columns_of(*rows)) << k.query;
    // Comparing the executors would miss a mistake they share, so the number of rows is also
    // checked against a count worked out from the graph.
    EXPECT_EQ(slot->size(), k.rows) << k.query;
  }

  // The context's traversal budget reaches the pipeline's expansion.
  ExecutionContext ctx;
  // Three relationships touch a, the two to b and the one from c, so the budget of 2 is exceeded
  // at the first step and the message reports 3 examined.
  ctx.max_traversal_work = 2;
  EXPECT_EQ(
      error_text(run_plan(conn(), planned("MATCH (a:A)-[*1..3]-(b) RETURN b.x AS x"), ctx)),
      "variable-length traversal work from one start node (3 relationships examined) "
      "exceeds maximum of 2 relationships examined\n"
      "  hint: bound the hops (for example -[*1..5]->), name the relationship types, add "
      "property predicates on the relationships, or LIMIT the result; a walk read only for its "
      "distinct end nodes or for existence, with tests that cannot fail, visits each node once");
}

// The row executor runs them whole while the tree is built: a write below LIMIT 0 is done.
TEST_F(SlotPipelineTest, OperatorsWithoutIteratorsRunWhenTheTreeIsBuilt) {
  auto written = query("CREATE (n:Z {x: 1}) WITH n.x AS x LIMIT 0 RETURN 1 AS one");
  ASSERT_TRUE(written) << error_text(written);
  EXPECT_TRUE(written->empty());
  // LIMIT 0 pulls nothing from below it, so the node can exist only because the CREATE ran during
  // the build. A write that waited for pulls would be lost here.
  EXPECT_EQ(scan_nodes(conn(), "Z")->size(), 1u);

  // The node labelled Z comes from the CREATE above, so the two patterns have one match each and
  // combine to a single row.
  node({"A"}, PropertyMap{{"x", Value(1)}});
  auto rows = query("MATCH (a:A), (z:Z) RETURN a.x AS x, z.x AS y");
  ASSERT_TRUE(rows) << error_text(rows);
  EXPECT_EQ(columns_of(*rows), (std::vector<Columns>{{{"x", Value(1)}, {"y", Value(1)}}}));
}

TEST_F(SlotPipelineTest, AnOperatorWithoutAnIteratorIsABrokenInvariant) {
  const PlanOp plan = UnionOp{{single_row(), single_row()}, true};
  ExecutionContext ctx;
  // The refusal is an exception and not an error Result: a plan that gets this far without the
  // is_slot_supported check is a mistake in the calling code, not in the query.
  try {
    (void)build_slot_iter(conn(), plan, ctx, {});
    ADD_FAILURE() << "no exception";
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(),
                 "internal error: entered unreachable code: build_slot_iter called on unsupported "
                 "op `Union` — caller must gate with is_slot_supported()");
  }
}

// Pulls recurse once per level, with frames of their own: a plan shallow enough to be built must
// still fail cleanly when its pulls run the stack low, at every depth up to where the build
// refuses it.
TEST_F(SlotPipelineTest, PlansDeeperThanTheStackFailCleanly) {
  const std::string too_deep =
      "SemanticError(Other) at runtime: plan is nested too deeply to execute\n"
      "  hint: simplify the query or split it into multiple statements";
  PlanOp plan = single_row();
  int depth = 0;
  std::string built_error;
  // The depth grows by a tenth each round (10, 11, 12, and 100, 110 later), so depths close to the
  // limit are tried without running every one. The loop ends when the build refuses a plan; the
  // million is only a stop if that never happens.
  for (int target = 10; built_error.empty() && target < 1'000'000; target += target / 10) {
    // The plan of the last round is wrapped further, not rebuilt, and depth counts the levels it
    // already has.
    for (; depth < target; ++depth) {
      // Seven kinds of operator take turns, so the frames of all their iterators are on the stack
      // together. Each lets the one record of the single row through (limit 5, filter true, skip
      // 0, a constant sort key, a list of one), so a pull goes down to the bottom and comes back.
      switch (depth % 7) {
        case 0:
          plan = LimitOp{5, box_plan_op(std::move(plan))};
          break;
        case 1:
          plan = filter(lit(true), std::move(plan));
          break;
        case 2:
          plan = SkipOp{0, box_plan_op(std::move(plan))};
          break;
        case 3:
          plan = SortOp{{SortItem{lit(1), false}}, box_plan_op(std::move(plan))};
          break;
        case 4:
          plan = DistinctOp{box_plan_op(std::move(plan))};
          break;
        case 5:
          plan = project({item(lit(1), "x")}, false, std::move(plan));
          break;
        default:
          plan = unwind(Expr(ListExpr{{lit(1)}}), "u", std::move(plan));
          break;
      }
    }
    // Building, draining and destroying the tree all happen on this small stack, since root goes
    // out of scope inside the lambda. Setting built_error there is what ends the outer loop.
    tessaryn::testing::run_on_stack(512 * 1024 * tessaryn::testing::kStackScale, [&] {
      ExecutionContext ctx;
      PropertyAccessMap accesses;
      collect_property_accesses(plan, accesses);
      auto root = build_slot_iter(conn(), plan, ctx, accesses);
      if (!root) {
        built_error = error_text(root);
        return;
      }
      auto rows = drain_slot_iter(**root);
      // Both outcomes are accepted: the drain succeeds, or it gives the nesting error. Running off
      // the end of the stack would kill the test process instead.
      if (!rows) {
        EXPECT_EQ(error_text(rows), too_deep) << depth;
      }
    });
  }
  // Also shows that the loop ended because the build refused a plan: had it reached the million
  // first, this text would be empty.
  EXPECT_EQ(built_error, too_deep);
}

}  // namespace
}  // namespace tessaryn::cypher
