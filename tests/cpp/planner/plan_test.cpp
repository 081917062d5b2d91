// The plan tree: deep copies of every operator, the name table, the child walk, iterative
// destruction and depth of deep plans, the operator kinds and the generated-name predicate.
#include "cypher/planner/plan.h"

#include <gtest/gtest.h>

#include "ast/tree_builders.h"
#include "cypher/executor/mod.h"
#include "planner/planner_test_util.h"

namespace tessaryn::cypher {
namespace {

using namespace testing;

// Callers pass distinct variables to the two sides of a join ("a" left, "b" right), so the child
// walk test can tell by variable which child came first. The label is often empty, as most of
// these tests never look at it.
PlanOp scan(std::string label, std::string variable) {
  return ScanOp{std::move(label), std::move(variable)};
}

PropertyExprMap props(std::string key, Expr value) {
  PropertyExprMap map;
  map.set(std::move(key), std::move(value));
  return map;
}

// One node labelled L with the property k = 1; callers choose only the variable. It gives the
// Merge and MatchMerge operators a nested property map that a deep copy has to reproduce.
Pattern node_pattern(std::string variable) {
  return Pattern{{NodePattern{std::move(variable), {"L"}, props("k", lit(1))}},
                 std::nullopt,
                 ShortestPathMode::None};
}

// One operator of each of the 35 kinds, in variant order, each with its fields set and, where
// it has children, a Scan below it.
std::vector<PlanOp> one_of_each() {
  // Position matters here: entry i must be the operator whose variant index is i. The copy test
  // asserts this, the name test pairs entry i with names[i], and other tests use literal indexes
  // such as 5 for Expand and 14 to 24 for the writes. A new operator kind has to be inserted at
  // its variant position, and those literals moved with it.
  std::vector<PlanOp> ops;
  ops.emplace_back(SingleRowOp{});
  ops.push_back(scan("Person", "n"));
  ops.emplace_back(IdLookupOp{"n", Expr(ParameterExpr{"id"})});
  ops.emplace_back(IndexLookupOp{"Person",
                                 "n",
                                 {"name", "age"},
                                 {{"name", IndexKeyValue(LiteralValue(std::string("Ann")))}},
                                 bin(prop("n", "age"), BinaryOperator::Gt, lit(3))});
  ops.emplace_back(FullTextLookupOp{"Doc", "d", "title", lits("graph"), std::nullopt, 1});
  // This entry has index 5 and the copy test reaches it by that number. The Scan at its end must
  // keep the variable "a", which that test reads back after changing a copy.
  ops.emplace_back(ExpandOp{"a",
                            "b",
                            {"KNOWS"},
                            "r",
                            Direction::Incoming,
                            true,
                            2,
                            3,
                            props("since", lit(2020)),
                            10,
                            scan("", "a")});
  ops.emplace_back(CrossProductOp{scan("A", "a"), scan("B", "b"), true});
  ops.emplace_back(FilterOp{bin(prop("n", "x"), BinaryOperator::Eq, lit(1)), scan("", "n")});
  ops.emplace_back(ProjectOp{{ReturnItem{var("n"), "m"}}, true, scan("", "n")});
  ops.emplace_back(AggregateOp{{prop("n", "city")},
                               {AggregateItem{"count", "c", "count(*)", star(), std::nullopt, false,
                                              AggregateFunction::Count}},
                               scan("", "n")});
  ops.emplace_back(SortOp{{SortItem{prop("n", "name"), true}}, scan("", "n")});
  ops.emplace_back(DistinctOp{scan("", "n")});
  ops.emplace_back(SkipOp{2, scan("", "n")});
  ops.emplace_back(LimitOp{3, scan("", "n")});
  ops.emplace_back(CreateNodeOp{{"A", "B"}, "a", props("x", lit(1))});
  ops.emplace_back(CreateEdgeOp{"a", "R", "b", std::nullopt, props("w", litf(0.5))});
  // The two parts are children in the walk. They are not Scans, so the child walk test sees them
  // by operator name: CreateNode, then CreateEdge.
  ops.emplace_back(CreateSequenceOp{
      {PlanOp(CreateNodeOp{{"A"}, "a", {}}), PlanOp(CreateEdgeOp{"a", "R", "a", "r", {}})}});
  // The create for "b" is a field of the operator and not an input; only the Scan of "a" is
  // reached by the child walk.
  ops.emplace_back(MatchCreateOp{{PlanOp(CreateNodeOp{{}, "b", {}})}, scan("", "a")});
  ops.emplace_back(DeleteOp{{var("n")}, true, scan("", "n")});
  ops.emplace_back(SetPropertyOp{{Assignment{"n", "x", lit(2)}}, scan("", "n")});
  ops.emplace_back(SetLabelOp{"n", {"L", "M"}, scan("", "n")});
  ops.emplace_back(
      SetPropertiesOp{"n", Expr(MapLiteralExpr{{{"a", lit(1)}}}), true, scan("", "n")});
  ops.emplace_back(RemoveOp{{RemoveItem(RemoveProperty{"n", "x"})}, scan("", "n")});
  // Merge holds a pattern and set items but no input plan, so the walk finds no child. MatchMerge,
  // the next entry, has the same parts plus an input.
  ops.emplace_back(MergeOp{node_pattern("m"), {SetItem(SetLabels{"m", {"New"}})}, {}});
  ops.emplace_back(MatchMergeOp{
      node_pattern("m"), {}, {SetItem(Assignment{"m", "seen", litb(true)})}, scan("", "n")});
  ops.emplace_back(MaterializePathOp{"p", {"a", "b"}, {"_path_rel_1"}, scan("", "a")});
  ops.emplace_back(CorrelatedJoinOp{scan("", "a"), scan("", "b"), true});
  ops.emplace_back(LeftOuterJoinOp{
      {"b"}, bin(var("a"), BinaryOperator::Neq, var("b")), scan("", "a"), scan("", "b")});
  ops.emplace_back(UnwindOp{list({lit(1), lit(2)}), "x", PlanOp(EmptyRowOp{})});
  ops.emplace_back(CallOp{"db.counts", {}, {YieldItem{"name", "n"}}, PlanOp(SingleRowOp{})});
  ops.emplace_back(ShortestPathOp{"a", "b", "p", "R", Direction::Undirected, 5, true,
                                  PlanOp(CrossProductOp{scan("", "a"), scan("", "b"), false})});
  ops.emplace_back(UnionOp{{scan("A", "n"), scan("B", "n")}, true});
  ops.emplace_back(EmptyRowOp{});
  ops.emplace_back(CreateIndexOp{"Person", {"name", "age"}});
  ops.emplace_back(DropIndexOp{"Person", {"name"}});
  return ops;
}

TEST(PlanOp, EveryOperatorCopiesDeeplyAndOutlivesItsSource) {
  // Built by a call of its own, so it shares nothing with the sources that are destroyed below and
  // stays valid as the reference for the copies.
  const std::vector<PlanOp> expected = one_of_each();
  // Ties the list to the variant: adding an operator kind without an entry in one_of_each() stops
  // the test here.
  ASSERT_EQ(expected.size(), kPlanOpCount);
  std::vector<PlanOp> copies;
  {
    std::vector<PlanOp> sources = one_of_each();
    for (std::size_t i = 0; i < sources.size(); ++i) {
      ASSERT_EQ(sources[i].index(), i);
      // Pushing an lvalue copies it. The sources die at the end of this block, so a copy that
      // merely pointed at a source's children would be left dangling when the next loop compares
      // it.
      copies.push_back(sources[i]);
      EXPECT_EQ(copies.back(), sources[i]) << plan_op_name(i);
    }
  }
  // Compares again now that the sources are gone; the check inside the block could not tell a deep
  // copy from a shared one.
  for (std::size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(copies[i], expected[i]) << plan_op_name(i);
  }
  // Assignment copies too, and a changed copy leaves its source alone.
  PlanOp assigned = SingleRowOp{};
  assigned = expected[5];
  // Writes through the child of the copy, one level below the root. If assignment shared the
  // child, the variable in expected[5] would turn to "z" as well.
  assigned.as<ExpandOp>()->input->as<ScanOp>()->variable = std::string(1, 'z');
  EXPECT_EQ(expected[5].as<ExpandOp>()->input->as<ScanOp>()->variable, "a");
  // The two roots have equal fields and differ only in the Scan below, so this also shows that
  // comparison descends into children.
  EXPECT_NE(assigned, expected[5]);
}

TEST(PlanOp, MovingAPlanMovesTheOperatorsItHoldsByValue) {
  PlanOp plan = UnionOp{{scan("A", "n"), scan("B", "n")}, false};
  // Remembers where the first branch lives. Moving a vector hands over its buffer, so the address
  // survives a move of the union, while a copy would put the branch elsewhere.
  const PlanOp* first = &plan.as<UnionOp>()->branches[0];
  PlanOp moved = std::move(plan);
  EXPECT_EQ(&moved.as<UnionOp>()->branches[0], first);
}

TEST(PlanOp, NamesFollowTheVariantOrder) {
  const std::vector<PlanOp> ops = one_of_each();
  // Read by position against one_of_each(): names[5] is "Expand" because ExpandOp has index 5. The
  // array needs an entry for each operator in that list, since the loop below is bounded by the
  // list and not by the array.
  const char* names[] = {"SingleRow",      "Scan",
                         "IdLookup",       "IndexLookup",
                         "FullTextLookup", "Expand",
                         "CrossProduct",   "Filter",
                         "Project",        "Aggregate",
                         "Sort",           "Distinct",
                         "Skip",           "Limit",
                         "CreateNode",     "CreateEdge",
                         "CreateSequence", "MatchCreate",
                         "Delete",         "SetProperty",
                         "SetLabel",       "SetProperties",
                         "Remove",         "Merge",
                         "MatchMerge",     "MaterializePath",
                         "CorrelatedJoin", "LeftOuterJoin",
                         "Unwind",         "Call",
                         "ShortestPath",   "Union",
                         "EmptyRow",       "CreateIndex",
                         "DropIndex"};
  for (std::size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i].name(), names[i]);
}

TEST(PlanOp, ChildWalkAndOperatorKinds) {
  const std::vector<PlanOp> ops = one_of_each();
  for (const PlanOp& op : ops) {
    std::vector<std::string> seen;
    // Records a Scan child by its variable and any other child by operator name. CrossProduct thus
    // yields {"a", "b"}, which fixes the left-to-right order, and Unwind yields {"EmptyRow"}.
    op.for_each_child([&seen](const PlanOp& child) {
      const auto* s = child.as<ScanOp>();
      seen.push_back(s != nullptr ? s->variable : std::string(child.name()));
    });
    const std::size_t i = op.index();
    // Stays empty for operators that match no branch below. These are the leaves, such as Scan,
    // CreateNode, Merge and DropIndex, which must report no child at all.
    std::vector<std::string> expected;
    if (op.is<CrossProductOp>() || op.is<CorrelatedJoinOp>() || op.is<LeftOuterJoinOp>()) {
      expected = {"a", "b"};
    } else if (op.is<UnionOp>()) {
      expected = {"n", "n"};
    } else if (op.is<CreateSequenceOp>()) {
      expected = {"CreateNode", "CreateEdge"};
    } else if (op.is<UnwindOp>()) {
      expected = {"EmptyRow"};
    } else if (op.is<CallOp>()) {
      expected = {"SingleRow"};
    } else if (op.is<ShortestPathOp>()) {
      // The walk covers direct children only: the two Scans under the CrossProduct are not
      // reported.
      expected = {"CrossProduct"};
    } else if (op.is<ExpandOp>() || op.is<MaterializePathOp>()) {
      expected = {"a"};
    } else if (i >= plan_op_index<FilterOp> && i <= plan_op_index<LimitOp>) {
      // The range leans on variant order: indexes 7 (Filter) to 13 (Limit) are the operators with
      // a single input over "n". An operator placed between them would have to fit that shape or
      // get its own branch.
      expected = {"n"};
    } else if (op.is<MatchCreateOp>()) {
      expected = {"a"};  // the creates are not children
    } else if (i >= plan_op_index<DeleteOp> && i <= plan_op_index<RemoveOp>) {
      // Indexes 18 (Delete) to 22 (Remove). Merge, at 23, falls just outside because it has no
      // input, and MatchMerge, at 24, has a branch of its own.
      expected = {"n"};
    } else if (op.is<MatchMergeOp>()) {
      expected = {"n"};
    }
    EXPECT_EQ(seen, expected) << op.name();
    // Writes are contiguous in the variant, from CreateNode at 14 to MatchMerge at 24. Index
    // changes, at 33 and 34, are a separate kind and must not count as writes here.
    EXPECT_EQ(is_write_operator(op), i >= 14 && i <= 24) << op.name();
    EXPECT_EQ(is_index_operator(op), i == 33 || i == 34) << op.name();
    EXPECT_EQ(is_index_change_plan(op), i == 33 || i == 34) << op.name();
  }
}

TEST(PlanOp, ReadOnlyPlansHoldNoWriteOrIndexOperatorAnywhere) {
  for (const PlanOp& op : one_of_each()) {
    // An operator spoils a read-only plan in either of two ways, by writing data or by changing an
    // index, so the expectation joins both predicates.
    const bool writes = is_write_operator(op) || is_index_operator(op);
    EXPECT_EQ(is_read_only_plan(op), !writes) << op.name();
    // Deep below a reading root and on the right of a join alike.
    PlanOp nested = ProjectOp{{}, true, PlanOp(CorrelatedJoinOp{scan("", "a"), op, false})};
    // The root, the join and its left Scan all read, so only the copy of `op` on the right can
    // change the answer. A check that looked at the root alone, or followed first children only,
    // would call each nested write read-only.
    EXPECT_EQ(is_read_only_plan(nested), !writes) << op.name();
  }
}

TEST(PlanOp, GeneratedNamesAreToldFromVariables) {
  // The false cases are near misses: "_path" is generated but "_pathway" is not, "_sp_src" is but
  // "_sp_srcx" is not, and "_anon" lacks the rest that "_anon_0" has. Names without the leading
  // underscore are ordinary variables, and so is the empty name.
  const std::pair<const char*, bool> cases[] = {{"_anon_0", true},     {"_anon_rel_12", true},
                                                {"__anon_1", true},    {"_path_rel_3", true},
                                                {"_path", true},       {"_sp_src", true},
                                                {"_sp_dst", true},     {"n", false},
                                                {"_pathway", false},   {"_sp_srcx", false},
                                                {"anon_1", false},     {"_anon", false},
                                                {"path_rel_1", false}, {"", false}};
  for (const auto& [name, generated] : cases) EXPECT_EQ(is_generated_name(name), generated) << name;
}

// A chain of `depth` operators: Filters over one Scan.
PlanOp chain(std::uint64_t depth) {
  // The Scan counts as one operator, which is why the loop starts at 1: chain(3) is two Filters
  // over a Scan, and chain(0) and chain(1) both give the bare Scan.
  PlanOp plan = scan("", "n");
  for (std::uint64_t i = 1; i < depth; ++i) {
    // The move matters for cost: plans copy deeply, so passing `plan` by copy would duplicate the
    // whole chain built so far at each step.
    plan = FilterOp{bin(prop("n", "x"), BinaryOperator::Eq, lit(1)), std::move(plan)};
  }
  return plan;
}

TEST(PlanOp, DeepPlansAreMeasuredCopiedAndDestroyedOnASmallStack) {
  run_on_thread(kTwoMiB, [] {
    PlanOp plan = chain(kMaxPlanDepth);
    // The bound is inclusive: a plan of exactly kMaxPlanDepth operators passes here, while one
    // operator more is refused at the end of the test.
    EXPECT_EQ(plan_depth(plan), kMaxPlanDepth);
    EXPECT_TRUE(check_plan_depth(plan).has_value());
    PlanOp copy = plan;
    EXPECT_EQ(copy, plan);
  });
  // Far deeper than any walk could recurse: measured, copied, compared and released without
  // recursion.
  run_on_thread(kTwoMiB, [] {
    // Both deep plans are locals of the lambda, so their destructors also run on the small stack.
    // Recursive destruction would overflow it as the lambda returns.
    PlanOp deep = chain(200'000);
    EXPECT_EQ(plan_depth(deep), 200'000u);
    PlanOp copy = deep;
    EXPECT_EQ(copy, deep);
    // Changes the second Filter and leaves the root alone, so the inequality below holds only if
    // comparison goes past the root.
    copy.as<FilterOp>()->input->as<FilterOp>()->predicate = lit(2);
    EXPECT_NE(copy, deep);
    auto refused = check_plan_depth(deep);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(),
              "plan depth (200000 bytes) exceeds maximum of 1024 bytes\n"
              "  hint: simplify the query or split it into multiple statements");
  });
  EXPECT_FALSE(check_plan_depth(chain(kMaxPlanDepth + 1)).has_value());
}

}  // namespace
}  // namespace tessaryn::cypher
