// The conjuncts a Filter's region moves below it (`PushedConjuncts`), tested row after row where
// they land, and the checks by which a join runs its right side with its test moved into it.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/executor/list_membership.h"
#include "cypher/param_map.h"
#include "cypher/planner/plan.h"
#include "cypher/planner/pushed_conjuncts.h"
#include "cypher/runtime/row.h"
#include "function_ref.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// One operator's pushed conjuncts tested row after row. `x IN $list` is answered from the list's
// sets (`ListMembership`) as the Filter answers it.
class PushedTest {
 public:
  explicit PushedTest(std::span<const Expr* const> conjuncts);

  // False when the conjuncts rule the row out (see `PushedConjuncts`); never fails: a conjunct
  // that fails on the row, or gives a value that is neither Boolean nor Null, keeps it.
  bool keeps(const RowLookup& row, sqlite::Connection& conn, const Params* params);

 private:
  struct Conjunct {
    const Expr* expr;
    std::optional<ListMembership> membership;
  };
  std::vector<Conjunct> conjuncts_;
  bool prepared_ = false;
};

// Whether the run's parameters are of the kinds a choice of the planner needs.
bool parameters_fit(std::span<const ParameterNeed> needs, const Params* params);
// Whether they are of the kinds the tested right side was planned for.
bool parameters_fit(const TestedRight& tested, const Params* params);
// What the parts of the join's test that read only the left row give on `left`. `Fail`: one
// fails, or a whole conjunct among them gives a value other than a Boolean or Null. Otherwise the
// moved conjuncts decide as the test does for that left row, and with `RuleOut` such a conjunct is
// False or Null: the test keeps no row of it.
enum class LeftParts { Fail, Hold, RuleOut };
LeftParts left_parts_of(const TestedRight& tested, const RowLookup& left, sqlite::Connection& conn,
                        const Params* params);
// The same of the parts whose index `which` takes; the others are taken to hold.
LeftParts left_parts_of(const TestedRight& tested, const RowLookup& left, sqlite::Connection& conn,
                        const Params* params, FunctionRef<bool(std::size_t)> which);
// What two sets of parts give together.
inline LeftParts both_parts(LeftParts a, LeftParts b) {
  if (a == LeftParts::Fail || b == LeftParts::Fail) return LeftParts::Fail;
  return a == LeftParts::RuleOut || b == LeftParts::RuleOut ? LeftParts::RuleOut : LeftParts::Hold;
}

}  // namespace tessaryn::cypher
