// The expression helpers the planner's passes share: the conjuncts and disjuncts of a predicate,
// whether an expression uses a name, id equalities and the text tests a full-text index answers.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/plan.h"

namespace tessaryn::cypher {

// The operands of nested ANDs (ORs), left to right, pointing into `e`.
std::vector<const Expr*> collect_conjuncts(const Expr& e);
std::vector<const Expr*> collect_disjuncts(const Expr& e);
// Copies of `first` and then each of `rest`, joined with AND, left-nested.
Expr combine_conjunct_refs(const Expr& first, std::span<const Expr* const> rest);

// Whether `e` gives a Boolean or Null whenever it gives a value, by its form: a comparison, a
// logical operator, a null test, a label test, a quantifier, a pattern predicate or EXISTS, a
// Boolean or Null literal. A conjunct of this form may be tested alone where AND would have
// checked its kind.
bool gives_truth_value(const Expr& e);

// Whether `e` refers to `variable` anywhere inside it.
bool expr_uses_variable(const Expr& e, std::string_view variable);
// A test of a node's id: `id(v) = x`, `x = id(v)` or `id(v) IN x`, the name in any letter case.
struct IdTest {
  std::string_view variable;  // v
  const Expr* value;          // x, in the test
  bool in_list = false;
};
std::optional<IdTest> find_id_test(const Expr& predicate);

// The text tests of the full-text rewrite (fulltext_rewrite.cpp). A text test on `variable`:
// v.p OP x, or the lowered form toLower(v.p) OP toLower(x) (query x), OP one of CONTAINS,
// STARTS WITH, ENDS WITH; never when the search text itself reads `variable`.
std::optional<FullTextMatch> match_text_predicate(const Expr& e, std::string_view variable);
struct FullTextConjunct {
  FullTextMatch match;
  Expr residual;  // every conjunct of the predicate, the matched one included, in order
};
// The first conjunct of `predicate` that is a text test on `variable`.
std::optional<FullTextConjunct> find_fulltext_conjunct(const Expr& predicate,
                                                       std::string_view variable);

}  // namespace tessaryn::cypher
