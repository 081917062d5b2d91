// The test of moved conjuncts where they land, and the checks of a join's tested right side.
#include "cypher/executor/pushed_conjuncts.h"

#include "cypher/eval/mod.h"

namespace tessaryn::cypher {

// Only the pointers are stored, so the expressions must outlive the test. The membership forms are
// left unset until the first call of keeps(), which has the parameters.
PushedTest::PushedTest(std::span<const Expr* const> conjuncts) {
  conjuncts_.reserve(conjuncts.size());
  for (const Expr* conjunct : conjuncts) conjuncts_.push_back(Conjunct{conjunct, std::nullopt});
}

// False means that every conjunct could be evaluated and at least one was false or null. True and
// null give false, while false followed by a failing conjunct gives true.
bool PushedTest::keeps(const RowLookup& row, sqlite::Connection& conn, const Params* params) {
  // Built from the first call's parameters and reused for later rows, so one object must not serve
  // runs with different parameters.
  if (!prepared_) {
    for (Conjunct& conjunct : conjuncts_) {
      conjunct.membership = ListMembership::of(*conjunct.expr, params, conn);
    }
    prepared_ = true;
  }
  bool all_true = true;
  for (const Conjunct& conjunct : conjuncts_) {
    // Every conjunct, even after one that is not true: one that fails leaves the row to the
    // Filter, which then reports the failure.
    if (conjunct.membership) {
      const Result<bool> member = conjunct.membership->holds(row, conn, params);
      if (!member) return true;
      all_true = all_true && *member;
      continue;
    }
    const Result<Value> value = eval_expr(*conjunct.expr, row, conn, params);
    if (!value) return true;
    if (const bool* truth = value->get_if<bool>()) {
      all_true = all_true && *truth;
    } else if (value->is_null()) {
      all_true = false;
    } else {
      // A value that is neither boolean nor null is treated like a failure: the row is kept for
      // the Filter.
      return true;
    }
  }
  return all_true;
}

// Stops at the first unmet need. An empty list fits even when `params` is null.
bool parameters_fit(std::span<const ParameterNeed> needs, const Params* params) {
  for (const ParameterNeed& need : needs) {
    if (params == nullptr) return false;
    const auto found = params->find(need.name);
    if (found == params->end()) return false;
    const Value& value = found->second;
    switch (need.kind) {
      // Being present is enough, even with a null value.
      case ParameterNeed::Kind::Given:
        break;
      case ParameterNeed::Kind::BooleanOrNull:
        if (!value.is_null() && !value.is<bool>()) return false;
        break;
      case ParameterNeed::Kind::ListOrNull:
        if (!value.is_null() && !value.is<ValueList>()) return false;
        break;
    }
  }
  return true;
}

bool parameters_fit(const TestedRight& tested, const Params* params) {
  return parameters_fit(tested.parameters, params);
}

LeftParts left_parts_of(const TestedRight& tested, const RowLookup& left, sqlite::Connection& conn,
                        const Params* params) {
  return left_parts_of(tested, left, conn, params, [](std::size_t) { return true; });
}

LeftParts left_parts_of(const TestedRight& tested, const RowLookup& left, sqlite::Connection& conn,
                        const Params* params, FunctionRef<bool(std::size_t)> which) {
  LeftParts found = LeftParts::Hold;
  for (std::size_t i = 0; i < tested.left_parts.size(); ++i) {
    if (!which(i)) continue;
    const TestedRight::LeftPart& part = tested.left_parts[i];
    const Result<Value> value = eval_expr(part.part, left, conn, params);
    if (!value) return LeftParts::Fail;
    // A part that is no conjunct is evaluated only to learn whether it fails; its value is not
    // used.
    if (!part.conjunct) continue;
    if (const bool* truth = value->get_if<bool>()) {
      // The loop goes on after a false or null part, because a later one may still fail, and Fail
      // outranks RuleOut.
      if (!*truth) found = LeftParts::RuleOut;
    } else if (value->is_null()) {
      found = LeftParts::RuleOut;
    } else {
      return LeftParts::Fail;
    }
  }
  return found;
}

}  // namespace tessaryn::cypher
