// The conjuncts of a Filter that the executors test below it, where the variables they read are
// bound: below a hop, a Filter, or a named or shortest path that binds none of them, on the one
// side of a cross product that binds them all, and on the left of a correlated join whose left
// side binds them all. A row ruled out there never becomes the rows those operators would make of
// it; the Filter itself still decides every row that reaches it, so answers and errors stay those
// of the Filter alone.
//
// A row is ruled out only when the Filter would drop every row made of it without an error: each
// conjunct tested there gives true, false or Null on it without failing, one of them is not true,
// and every other conjunct of the Filter is one that can neither fail nor give a value other than
// a Boolean or Null (`shape_of` in the .cpp). Nothing between the Filter and the test may fail on
// a row that the test removes: a single hop, a path and a Filter whose predicate cannot fail fail
// on no row, and a cross product or a join is entered on its left only when its right side (and
// OPTIONAL MATCH's predicate) cannot fail (the right runs once a left row reaches it). A
// variable-length walk fails only at the work budget: only a conjunct that cannot fail passes it,
// and a row it rules out below the walk is not walked, as with the test written in a WITH before.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/param_map.h"
#include "cypher/planner/plan.h"

namespace tessaryn::cypher {

// Where each moved conjunct of one Filter is tested: by operator, in predicate order. Borrows the
// plan, which outlives every use.
class PushedConjuncts {
 public:
  // The conjuncts of `filter` that move below its input, with the parameters of the run (a
  // parameter's value decides whether an `IN` over it can fail), and those of `enclosing`, the
  // region of the Filters above it; null when none moves.
  static std::shared_ptr<const PushedConjuncts> of(
      const FilterOp& filter, const Params* params,
      const std::shared_ptr<const PushedConjuncts>& enclosing = nullptr);

  // The conjuncts of `test`, which a join makes of each left row joined to a row of its right
  // side `right`, that move into the right side (onto `right` itself, or below it as above); the
  // names `right` does not bind are the left row's. When every conjunct that reads the right side
  // can neither fail nor give a value other than a Boolean or Null once the parts of the test that
  // read only the left row give values (`left_parts`), they all move: they then decide each row
  // as the test does, and may be tested as Filters. Otherwise only the keys of the right side's
  // scans move (an equality or `IN` test of the scanned node's property against a value of the
  // left row, as `probe_keys` takes it), each onto its scan, so that a probe answers it: the
  // other conjuncts are tested on the nodes the key finds. Null when nothing moves. Planned
  // without the values of the parameters: each is taken to be of the kind the test needs, which
  // `parameters` lists.
  static std::shared_ptr<const PushedConjuncts> into_right_side(const Expr& test,
                                                                const PlanOp& right);

  // The conjuncts tested on the rows `op` yields; empty for an operator where none lands.
  std::span<const Expr* const> at(const PlanOp& op) const;
  // The operators on which conjuncts are tested, each once.
  std::vector<const PlanOp*> landings() const;

  // Of `into_right_side`: the parts of the test that read only the left row, each with whether it
  // is a whole conjunct, and the kinds of parameter the moved conjuncts decide as the test for.
  std::span<const std::pair<const Expr*, bool>> left_parts() const { return left_parts_; }
  std::span<const TestedRight::Parameter> parameters() const { return parameters_; }
  // The values of the moved `IN` keys that must be lists or Null for the keys to decide as the
  // test does (`IN` fails on every node for any other value).
  std::span<const Expr* const> lists() const { return lists_; }
  // Whether only keys moved, beside conjuncts that may fail.
  bool keys_only() const { return keys_only_; }
  // Whether a left row that a whole conjunct among the left parts rules out needs no run of the
  // right side (`TestedRight::left_rules_out`).
  bool left_rules_out() const { return left_rules_out_; }

 private:
  std::vector<std::pair<const PlanOp*, std::vector<const Expr*>>> landings_;
  std::vector<std::pair<const Expr*, bool>> left_parts_;
  std::vector<TestedRight::Parameter> parameters_;
  std::vector<const Expr*> lists_;
  bool keys_only_ = false;
  bool left_rules_out_ = false;
};

// Whether each of the walk tests of `walk` gives a Boolean or Null, and fails on no element it may
// be asked of (by the forms `PushedConjuncts` reads: comparisons, string matches, `IN` over a list,
// null and label tests, properties of the element, of a relationship its type, properties of the
// nodes the walk's input binds, literals, parameters and names, joined by AND, OR, XOR and NOT), so
// that a search that visits each node once may ask them of elements no path needs. Planned without
// the values of the parameters: each is taken to be of the kind the tests need of it, added to
// `needs`.
bool walk_tests_cannot_fail(const ExpandOp& walk, std::vector<ParameterNeed>& needs);

// Whether evaluating `e` on the rows of `input` may fail, judged by its form as a moved conjunct
// is: a property is read without failing only of a node that the pattern operators of `input`
// bind, and a parameter is taken to be given, of any kind. Both this and `walk_tests_cannot_fail`
// read `shape_of`, and ask it different things on purpose: here any value will do, and no check
// at the run follows the plan, so a parameter that must be of a kind counts as a failure; a walk
// test must give a Boolean or Null on an element that is not a column, and the kinds of its
// parameters are checked at each run.
bool may_fail(const Expr& e, const PlanOp& input);

}  // namespace tessaryn::cypher
