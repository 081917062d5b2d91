// The rewrites of a finished plan, which the planner entry runs in a fixed order (see
// docs/design.md), each over the whole tree in place.
#pragma once

#include <string_view>

#include "cypher/planner/bound_start.h"
#include "cypher/planner/plan.h"
#include "function_ref.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// Moves each conjunct of a Filter that is all() or none() over the relationships of a
// variable-length walk below it (`r`, or relationships(p) of a path p of that walk alone), or
// all() or none() over nodes(p), into the walk's `walk_tests`, when its test reads nothing but
// the element, literals, parameters and names bound before the walk, and the walk's rows all
// reach the Filter (not through the right side of an OPTIONAL MATCH); a Filter left without
// conjuncts goes. Not where an operator below the Filter may bind the list (the walk then checks
// the list it is given instead of walking). Where `root` runs per outer row, `outer` says which
// names that row binds: they are bound before every walk, and a list of one of them is the outer
// row's, which its walk checks.
void push_walk_tests(PlanOp& root, const OuterBinds* outer = nullptr);
// Splits each Filter whose conjuncts include pattern predicates or EXISTS (under any NOTs) and
// others: those run in a Filter of their own above a Filter of the others, on the rows it keeps.
// Not where the one other conjunct may give a value other than a Boolean or Null.
void run_sub_plan_conjuncts_last(PlanOp& root);
// Splits each Filter right over the scan of a node that `outer_binds` leaves free, in a sub-plan
// run per outer row, whose conjuncts are keys a probe answers (`probe_keys`) beside others: a
// Filter of the keys over the scan, one of the others above it. Not where the one other conjunct
// may give a value other than a Boolean or Null.
void test_scan_keys_first(PlanOp& root, FunctionRef<bool(std::string_view)> outer_binds);
void push_limit_into_expand(PlanOp& root);
void rewrite_id_lookups(PlanOp& root);
void rewrite_fulltext_lookups(sqlite::Connection& conn, PlanOp& root);
// Narrows the `dst_reads` of each Expand, the `rel_reads` of each single hop and the `reads` of
// each IdLookup, IndexLookup and MatchCreate to what the operators above it read, where those
// operators are all of kinds whose reads it knows and a projection, an aggregation or a write at
// the root ends the rows before they leave the plan; a lookup is followed through joins too (a
// left side is read by the whole right side). Everything else binds in whole. Under the same
// conditions, sets the `unread` of each write with an input that hands its rows on: the names
// bound below it that no operator above reads, whose columns the rows it hands on need not hold.
void mark_binding_reads(PlanOp& root);
// Sets `distinct_ends` on each variable-length Expand of a hop range from 0 or 1 hops whose rows
// matter only as a set of ends, read through DISTINCT (RETURN or WITH DISTINCT, count(DISTINCT),
// collect(DISTINCT)), min and max (not in a join's right side), or, with `existence`, by a root
// that only tests whether there are rows, and whose relationship list nothing reads. A later hop is
// no reader of the list where its types and the walk's are named and apart (no relationship could
// be taken by both). A walk with `walk_tests` is marked only where no test can raise an error. A
// named path over such a walk that nothing reads either is no reader: its MaterializePath is taken
// out of the plan. The existence test of a pattern predicate compares its rows with the outer row:
// a list or path it names is left out only where `outer` says that row does not bind it (none
// given: it may). `per_row`: `root` is a sub-plan run per outer row, whose patterns may be started
// from the nodes that row binds; min and max then need every path, as in a join's right side.
void mark_distinct_ends(PlanOp& root, bool existence, const OuterBinds* outer = nullptr,
                        bool per_row = false);
// Sets `every_row_read` on each variable-length Expand without a written upper bound whose rows
// are all read whenever it runs: through operators that hand on rows made from each input row to
// its end (a Filter, a projection, DISTINCT, SKIP, UNWIND, an Expand without a LIMIT pushed into
// it, either side of a join, ...) up to an aggregation, a sort or, with `whole`, the root. Clears
// it on every other. Sets each DISTINCT's `every_row_read` by the same rule.
void mark_walks_read_whole(PlanOp& root, bool whole);
// Gives each join whose test moves into its right side (`PushedConjuncts::into_right_side`: the
// Filter right above a CorrelatedJoin, the predicate of a LeftOuterJoin) its `tested_right`: a
// copy of the right side with a Filter of the moved conjuncts over each operator where they land.
// Over a label scan, those of a probe's form (`probe_keys`) join the scan's own Filter of that
// form, which a probe answers, and the others go above it. The last rewrite: the copy is of the
// finished right side.
void plan_tested_right_sides(PlanOp& root);

}  // namespace tessaryn::cypher
