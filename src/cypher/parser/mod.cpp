// Parse entry of the query language: the pre-checks, the grammar run, syntax errors and the
// joining of UNION parts.
#include "cypher/parser/mod.h"

#include <optional>
#include <string>
#include <vector>

#include "cypher/grammar/grammar.h"
#include "cypher/parser/expr_guard.h"
#include "cypher/parser/prescan.h"
#include "cypher/parser/statement.h"
#include "cypher/parser/syntax_error.h"
#include "cypher/parser/syntax_hint.h"

namespace tessaryn::cypher {
namespace {

using grammar::Pair;
using grammar::Rule;

Error grammar_failure_error(std::string_view text, const grammar::ParseFailure& failure) {
  switch (failure.cause) {
    case grammar::FailureCause::Syntax: {
      Error error = syntax_error_from_failure(text, failure);
      if (std::optional<std::string> hint = syntax_hint(text, failure)) {
        error.set_hint(std::move(hint));
      }
      return error;
    }
    // The grammar's rule-depth guard trips only on very deep nesting without brackets (long
    // runs of unary minus, NOT or CASE), or when the stack runs low: expression nesting in the
    // user's terms.
    case grammar::FailureCause::TooDeep:
      return nesting_limit_error();
    case grammar::FailureCause::TooLong:
      break;
  }
  return query_size_error(text.size());
}

// Whether a `union_op` text ("UNION", the separator after it, then maybe "ALL") is UNION ALL:
// ALL must be the next word after the whitespace and comments, not merely somewhere in them.
bool is_union_all(std::string_view op) {
  const std::size_t i = grammar::separator_end(op, 5);  // past "UNION"
  if (op.size() - i < 3) return false;
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return upper(op[i]) == 'A' && upper(op[i + 1]) == 'L' && upper(op[i + 2]) == 'L';
}

// Builds the statement of a successful parse: each UNION part in text order, then the parts
// joined. The first error of any part ends the build.
Result<Statement> build_statement(const grammar::ParseTree& tree) {
  const SpanIndexScope spans(tree.text());
  const Pair statement = *tree.top().begin();
  for (const Pair child : statement.children()) {
    if (child.rule() != Rule::union_stmt) continue;
    std::vector<Statement> parts;
    bool union_all_seen = false;
    bool plain_union_seen = false;
    for (const Pair part : child.children()) {
      if (part.rule() == Rule::union_op) {
        if (is_union_all(part.text()))
          union_all_seen = true;
        else
          plain_union_seen = true;
      } else if (part.rule() == Rule::single_stmt) {
        TRY_ASSIGN(Statement built, parse_single_stmt(part.child(0)));
        parts.push_back(std::move(built));
      }
    }
    if (parts.size() == 1) return std::move(parts.front());
    if (union_all_seen && plain_union_seen) {
      return tl::make_unexpected(
          QueryError::make(ErrorPhase::Parse, QueryErrorCode::InvalidClauseComposition,
                           "InvalidClauseComposition: cannot mix UNION and UNION ALL"));
    }
    // EXPLAIN written first explains the whole UNION: the grammar reads it as part of the first
    // part, whose statement takes its place.
    if (auto* explain = parts.front().as<ExplainStatement>()) {
      Statement first = std::move(*explain->statement);
      parts.front() = std::move(first);
      return Statement(
          ExplainStatement{Statement(UnionStatement{std::move(parts), !plain_union_seen})});
    }
    return Statement(UnionStatement{std::move(parts), !plain_union_seen});
  }
  throw_internal_error("statement pair without union_stmt");
}

}  // namespace

Result<Statement> parse_query(std::string_view text) {
  TRY(check_query_size(text));
  if (!text.empty()) {
    TRY(check_unclosed_strings(text));
    TRY(check_bracket_depth(text));
  }
  expr_depth_slot() = 0;
  grammar::GrammarResult parsed = grammar::grammar_parse(Rule::statement, text);
  if (!parsed) return tl::make_unexpected(grammar_failure_error(text, parsed.error()));
  return build_statement(*parsed);
}

}  // namespace tessaryn::cypher
