// The full-text rewrite of a finished plan: a label scan filtered by CONTAINS, STARTS WITH or
// ENDS WITH on a property with a suitable full-text index becomes a FullTextLookup, and a
// disjunction of such tests a de-duplicating Union of lookups.
//
// A lookup yields candidates: a trigram index matches the text anywhere, a case-insensitive one
// in any letter case, and a search text under three characters falls back to a scan. So every
// lookup keeps the predicate it stands for as its residual, which decides.
#include <algorithm>
#include <utility>
#include <vector>

#include "cypher/planner/helpers.h"
#include "cypher/planner/plan_walk.h"
#include "cypher/planner/predicates.h"
#include "cypher/planner/rewrites.h"
#include "cypher/planner/row_names.h"
#include "storage/fts.h"

namespace tessaryn::cypher {

namespace {

// toLower(arg) in any letter case of the name, with exactly one argument.
const Expr* lower_call_argument(const Expr& e) {
  const auto* call = e.as<FunctionCallExpr>();
  if (call == nullptr || call->args.size() != 1 || ascii_lower(call->name) != "tolower") {
    return nullptr;
  }
  return &call->args[0];
}

// Whether an index of `kind` can answer the test: a word index serves no substring test, and
// only a case-insensitive trigram index serves the lowered form.
bool serves(FulltextKind kind, const FullTextMatch& match) {
  if (kind == FulltextKind::Word) return false;
  return !match.case_insensitive || kind == FulltextKind::TrigramCi;
}

// Whether the test's search text may be a text: a literal of another kind (a number, a boolean)
// makes the test Null for every node, which the filter answers as it stands.
bool may_be_text(const FullTextMatch& match) {
  const auto* literal = match.query.as<LiteralExpr>();
  return literal == nullptr || std::holds_alternative<LiteralValue::String>(literal->value) ||
         std::holds_alternative<LiteralValue::Null>(literal->value);
}

// One catalogue read: whether the label's full-text index on the matched property serves the
// test. A failed read counts as no index.
bool index_serves(sqlite::Connection& conn, const std::string& label, const FullTextMatch& m) {
  if (!may_be_text(m)) return false;
  Result<FulltextKind> kind = fts_kind_for(conn, label, m.property);
  return kind && serves(*kind, m);
}

FullTextLookupOp lookup_for(const ScanOp& scan, FullTextMatch match, std::optional<Expr> residual) {
  return FullTextLookupOp{
      scan.label,          scan.variable, std::move(match.property), std::move(match.query),
      std::move(residual), match.mode};
}

// The conjunct rule: the lookup for the first text test among the conjuncts of `predicate`,
// when an index serves it; its residual is the whole predicate.
std::optional<FullTextLookupOp> conjunct_lookup(sqlite::Connection& conn, const Expr& predicate,
                                                const ScanOp& scan) {
  auto found = find_fulltext_conjunct(predicate, scan.variable);
  if (!found || !index_serves(conn, scan.label, found->match)) return std::nullopt;
  return lookup_for(scan, std::move(found->match), std::move(found->residual));
}

// The disjunction rule: one lookup per disjunct, each keeping its disjunct, when every disjunct
// is a text test that an index serves.
std::optional<UnionOp> disjunction_lookups(sqlite::Connection& conn, const Expr& predicate,
                                           const ScanOp& scan) {
  std::vector<const Expr*> disjuncts = collect_disjuncts(predicate);
  if (disjuncts.size() < 2) return std::nullopt;
  UnionOp out{{}, false};
  out.branches.reserve(disjuncts.size());
  for (const Expr* disjunct : disjuncts) {
    std::optional<FullTextMatch> match = match_text_predicate(*disjunct, scan.variable);
    if (!match || !index_serves(conn, scan.label, *match)) return std::nullopt;
    out.branches.emplace_back(lookup_for(scan, std::move(*match), *disjunct));
  }
  return out;
}

const ScanOp* labelled_scan(const PlanOp& op) {
  const auto* scan = op.as<ScanOp>();
  return scan != nullptr && !scan->label.empty() ? scan : nullptr;
}

}  // namespace

std::optional<FullTextMatch> match_text_predicate(const Expr& e, std::string_view variable) {
  const auto* b = e.as<BinaryOpExpr>();
  if (b == nullptr) return std::nullopt;
  std::uint8_t mode = 0;
  switch (b->op) {
    case BinaryOperator::Contains:
      mode = 0;
      break;
    case BinaryOperator::StartsWith:
      mode = 1;
      break;
    case BinaryOperator::EndsWith:
      mode = 2;
      break;
    default:
      return std::nullopt;
  }
  std::optional<FullTextMatch> match;
  const Expr* lowered = lower_call_argument(*b->left);
  const Expr* lowered_query = lower_call_argument(*b->right);
  const auto* lowered_property = lowered != nullptr ? lowered->as<PropertyExpr>() : nullptr;
  if (lowered_property != nullptr && lowered_property->variable == variable &&
      lowered_query != nullptr) {
    match = FullTextMatch{lowered_property->key, *lowered_query, true, mode};
  } else if (const auto* p = b->left->as<PropertyExpr>(); p != nullptr && p->variable == variable) {
    match = FullTextMatch{p->key, *b->right, false, mode};
  }
  // The search text is evaluated once, before any node is bound: one that reads the scanned
  // variable can only be tested row by row.
  if (match && expr_uses_variable(match->query, variable)) return std::nullopt;
  return match;
}

std::optional<FullTextConjunct> find_fulltext_conjunct(const Expr& predicate,
                                                       std::string_view variable) {
  std::vector<const Expr*> conjuncts = collect_conjuncts(predicate);
  for (const Expr* conjunct : conjuncts) {
    std::optional<FullTextMatch> match = match_text_predicate(*conjunct, variable);
    if (!match) continue;
    // The matched test stays with the others, in their order: the lookup only narrows the
    // candidates.
    return FullTextConjunct{
        std::move(*match),
        combine_conjunct_refs(*conjuncts.front(), std::span(conjuncts).subspan(1))};
  }
  return std::nullopt;
}

void rewrite_fulltext_lookups(sqlite::Connection& conn, PlanOp& root) {
  // Children before parents; a replaced operator's children were rewritten already.
  walk_plan_bottom_up(root, [&conn](PlanOp& op) {
    auto* filter = op.as<FilterOp>();
    if (filter == nullptr) return;
    if (const ScanOp* scan = labelled_scan(*filter->input)) {
      std::optional<PlanOp> lookup = conjunct_lookup(conn, filter->predicate, *scan);
      if (!lookup) lookup = disjunction_lookups(conn, filter->predicate, *scan);
      if (lookup) {
        const ScopeSet held = row_names(op);
        op = std::move(*lookup);
        check_keeps_row_names(held, op, "the full-text lookup");
      }
      return;
    }
    auto* join = filter->input->as<CorrelatedJoinOp>();
    const ScanOp* scan = join != nullptr ? labelled_scan(*join->right) : nullptr;
    if (scan == nullptr) return;
    if (auto lookup = conjunct_lookup(conn, filter->predicate, *scan)) {
      const ScopeSet held = row_names(*join->right);
      *join->right = std::move(*lookup);
      check_keeps_row_names(held, *join->right, "the full-text lookup");
      PlanOp kept = std::move(*filter->input);  // taken out before the Filter is replaced
      op = std::move(kept);
    }
  });
}

}  // namespace tessaryn::cypher
