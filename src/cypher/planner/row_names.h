// The names each operator's rows hold: the one reader of what a plan binds, from which the
// passes that start patterns from bound nodes, probe scans and drop unread names, EXPLAIN and
// the runs of sub-plans learn which names a row binds where they run.
//
// An operator's rows hold the names its input's rows hold (a join's: both sides'), less those a
// projection or aggregation ends, plus those it binds itself, less those a write drops (its
// `unread`, which nothing above reads). A projection with `*` among its items (WITH *) keeps its
// input's names, then adds its items'. A name is a variable or an alias as rows hold it (see
// cypher/ast/row_names.h), never a member or hidden column: the unaliased `WITH a.k` keeps a
// member column of a, which binds no name.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cypher/planner/helpers.h"
#include "cypher/planner/plan.h"
#include "function_ref.h"

namespace tessaryn::cypher {

// The names the rows of `op` hold.
ScopeSet row_names(const PlanOp& op);
// Adds them to `names`.
void add_row_names(const PlanOp& op, ScopeSet& names);

// Called on each write (an operator with `unread`) with the names its rows hold before it drops
// any, before its `unread` is read: the pass that decides what a write drops sets it there, the
// writes below it already settled.
using SettleWrite = FunctionRef<void(const PlanOp& write, const ScopeSet& held)>;
// The names the rows of `root` hold, each write of it settled on the way.
ScopeSet row_names(const PlanOp& root, const SettleWrite& settle);

// The names that `op` binds itself, besides those it keeps of its input (a lookup's variable, a
// walk's ends and relationship, a projection's items, a write's created elements, ...).
void add_own_names(const PlanOp& op, ScopeSet& names);

// Checks what a rewrite keeps: `replacement`, which a rewrite puts in place of an operator whose
// rows held `held` (less the names in `dropped`, which nothing reads), holds the same names. A
// rewrite changes how rows are found, never what they bind: the passes after it, EXPLAIN and the
// runs read the names of the plan it leaves. A broken rule throws the internal error.
void check_keeps_row_names(const ScopeSet& held, const PlanOp& replacement,
                           std::string_view rewrite, std::span<const std::string> dropped = {});

// The names of the operators of one plan that `keep` accepts, made once, bottom up. The plan
// must not change while they are read.
class RowNames {
 public:
  RowNames(const PlanOp& root, FunctionRef<bool(const PlanOp&)> keep);
  // The names the rows of `op`, an operator of the plan that `keep` accepted, hold.
  const ScopeSet& of(const PlanOp& op) const;

 private:
  std::unordered_map<const PlanOp*, ScopeSet> names_;
};

}  // namespace tessaryn::cypher
