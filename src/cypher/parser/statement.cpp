// Statement dispatcher and the read statements: EXPLAIN, RETURN, CALL, index statements,
// MATCH, WITH, UNWIND, multi-clause and MATCH ... CREATE statements.
#include "cypher/parser/statement.h"

#include <string>

#include "cypher/parser/clause.h"
#include "cypher/parser/expr.h"
#include "cypher/parser/expr_guard.h"
#include "cypher/parser/pattern.h"
#include "cypher/parser/statement_parts.h"

namespace tessaryn::cypher {

using grammar::Pair;
using grammar::Rule;

namespace {

// Gives the builders below one way to report a pair tree that they cannot turn into a statement.
// Callers wrap the result in `tl::make_unexpected`.
Error guard_error(std::string message) { return QueryError::syntax_error(message); }

// Only the first child is read, and it must be one of the five forms listed here. A RETURN, a
// standalone CALL, an index statement or a nested EXPLAIN ends in the default branch, which names
// the refused rule. The builders are called directly rather than through `parse_single_stmt`, so a
// form newly added there stays refused here until it gets its own case.
Result<Statement> parse_explain_stmt(const Pair& pair) {
  if (!pair.has_children()) return tl::make_unexpected(guard_error("EXPLAIN requires a statement"));
  Pair inner = pair.child(0);
  Statement statement;
  switch (inner.rule()) {
    case Rule::multi_clause_stmt:
      statement = TRY(parse_multi_clause_stmt(inner));
      break;
    case Rule::with_stmt:
      statement = TRY(parse_with_stmt(inner));
      break;
    case Rule::match_stmt:
      statement = TRY(parse_match_stmt(inner));
      break;
    case Rule::unwind_stmt:
      statement = TRY(parse_unwind_stmt(inner));
      break;
    case Rule::match_create_stmt:
      statement = TRY(parse_match_create_stmt(inner));
      break;
    default:
      return tl::make_unexpected(guard_error("EXPLAIN not supported for " +
                                             std::string(grammar::rule_debug_name(inner.rule()))));
  }
  return Statement(ExplainStatement{std::move(statement)});
}

Result<Statement> parse_return_stmt(const Pair& pair) {
  ReturnStatement s;
  // The flag only records that the clause was present. The clause itself still goes to
  // `fill_tail`, like its siblings.
  bool has_return = false;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::return_clause) has_return = true;
    TRY(fill_tail(s, child));
  }
  if (!has_return) return tl::make_unexpected(guard_error("missing RETURN clause"));
  return Statement(std::move(s));
}

// Fills the procedure name, an argument or the YIELD part of a CALL statement or clause from
// `child`; false for other children.
template <class C>
Result<bool> fill_call(C& c, const Pair& child) {
  // Works for any `C` with the members `procedure_name`, `args`, `yield_items` and `yield_star`,
  // so the standalone statement and the clause inside a longer query share it. Arguments are
  // appended one per call, so the caller must pass the children in text order.
  switch (child.rule()) {
    case Rule::procedure_name:
      c.procedure_name = std::string(child.text());
      return true;
    case Rule::expr:
      c.args.push_back(TRY(parse_expr(child)));
      return true;
    case Rule::yield_clause: {
      // `parse_yield_items` returns a plain value, not a `Result`, so there is no error to pass on
      // here.
      YieldSpec spec = parse_yield_items(child);
      c.yield_items = std::move(spec.items);
      c.yield_star = spec.star;
      return true;
    }
    default:
      return false;
  }
}

Result<Statement> parse_call_stmt(const Pair& pair) {
  CallStatement s;
  // `CALL p` and `CALL p()` both leave `args` empty; this flag is what tells them apart. It is
  // worked out from the text because the children alone do not show whether an empty list was
  // written.
  s.implicit_args = call_has_implicit_args(pair);
  for (Pair child : pair.children()) {
    // `fill_call` gets the first look at each child, and only what it declines with false is
    // offered to `fill_tail`. An error from either one ends the build.
    if (!TRY(fill_call(s, child))) TRY(fill_tail(s, child));
  }
  return Statement(std::move(s));
}

// `S` is the create or the drop form, which have the same shape: the first child is the label and
// each later one is a property name. `name` is used only in the error messages.
template <class S>
Result<Statement> parse_index_stmt(const Pair& pair, const char* name) {
  if (!pair.has_children())
    return tl::make_unexpected(guard_error(std::string(name) + " missing label"));
  S s;
  bool first = true;
  for (Pair child : pair.children()) {
    if (first) {
      s.label = std::string(child.text());
      first = false;
    } else {
      // A quoted property name means the name inside the backticks, as everywhere else.
      s.properties.push_back(strip_backticks(child.text()));
    }
  }
  // A label with no properties passes the check for children at the top, so it has to be caught
  // here, after the loop.
  if (s.properties.empty())
    return tl::make_unexpected(guard_error(std::string(name) + " requires at least one property"));
  return Statement(std::move(s));
}

// Adds one WITH, UNWIND or MATCH part to a list of intermediate clauses; false for other rules.
Result<bool> add_intermediate(std::vector<IntermediateClause>& out, const Pair& child) {
  // False means "not consumed" and leaves `out` untouched, so the caller can try another handler;
  // a failed parse comes back as an error instead. Appending keeps the clauses in text order.
  switch (child.rule()) {
    case Rule::with_clause:
      out.emplace_back(TRY(parse_with_clause(child)));
      return true;
    case Rule::unwind_clause:
      out.emplace_back(TRY(parse_unwind_clause(child)));
      return true;
    case Rule::match_part:
      out.emplace_back(TRY(parse_match_part(child)));
      return true;
    default:
      return false;
  }
}

// Shared by statements that open with MATCH and those that open with WITH. With
// `first_match_is_main` set, `MATCH (a) MATCH (b) RETURN a` puts the first part into the
// statement's own fields and the second into `intermediate_clauses`. With it unset, each MATCH
// part becomes an intermediate clause.
Result<MatchStatement> parse_read_stmt(const Pair& pair, bool first_match_is_main) {
  MatchStatement s;
  bool first_part = first_match_is_main;
  bool has_return = false;
  for (Pair child : pair.children()) {
    // This test has to come before `add_intermediate`, which accepts `match_part` too and would
    // take the first MATCH as an intermediate clause.
    if (child.rule() == Rule::match_part && first_part) {
      for (Pair part : child.children()) TRY(fill_match_head(s, part));
      first_part = false;
      continue;
    }
    if (TRY(add_intermediate(s.intermediate_clauses, child))) continue;
    if (child.rule() == Rule::return_clause) has_return = true;
    TRY(fill_tail(s, child));
  }
  if (!has_return) return tl::make_unexpected(guard_error("missing RETURN clause"));
  return s;
}

// `create` picks the body type. The creating form collects patterns and needs no RETURN, while the
// returning form fails without one. Both try `add_intermediate` before they fall back to
// `fill_tail`.
Result<UnwindBody> parse_unwind_body(const Pair& pair, bool create) {
  if (create) {
    UnwindCreateBody body;
    for (Pair child : pair.children()) {
      if (child.rule() == Rule::create_pattern_list) {
        TRY(add_create_patterns(body.patterns, child));
        continue;
      }
      if (TRY(add_intermediate(body.intermediate_clauses, child))) continue;
      TRY(fill_tail(body, child));
    }
    return UnwindBody(std::move(body));
  }
  UnwindReturnBody body;
  bool has_return = false;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::where_clause) {
      body.where_clause = TRY(parse_where_clause(child));
      continue;
    }
    if (TRY(add_intermediate(body.intermediate_clauses, child))) continue;
    if (child.rule() == Rule::return_clause) has_return = true;
    TRY(fill_tail(body, child));
  }
  if (!has_return) return tl::make_unexpected(guard_error("missing RETURN clause in UNWIND"));
  return UnwindBody(std::move(body));
}

// The bool from `fill_call` is dropped, so children it does not know are skipped, whereas
// `parse_call_stmt` hands them to `fill_tail`. TRY still passes on a failed argument.
Result<CallClause> parse_call_clause(const Pair& pair) {
  CallClause c;
  c.implicit_args = call_has_implicit_args(pair);
  for (Pair child : pair.children()) TRY(fill_call(c, child));
  return c;
}

// One clause of a multi-clause statement; nothing for pairs that are not clauses.
Result<std::optional<Clause>> parse_clause(const Pair& pair) {
  // An empty optional is a success, not a failure: `parse_multi_clause_stmt` takes it as a sign to
  // give the pair to `fill_tail`. Errors travel separately, through the `Result`.
  switch (pair.rule()) {
    case Rule::multi_match_clause: {
      MatchClause c;
      for (Pair child : pair.children()) TRY(fill_match_head(c, child));
      return Clause(std::move(c));
    }
    case Rule::multi_create_clause: {
      CreateClause c;
      for (Pair child : pair.children()) {
        if (child.rule() != Rule::create_pattern_list) continue;
        TRY(add_create_patterns(c.patterns, child));
      }
      return Clause(std::move(c));
    }
    case Rule::multi_merge_clause: {
      std::optional<Pattern> pattern;
      // Gathers the ON CREATE and ON MATCH items while the loop looks for the pattern, so the
      // actions may come in any order and either kind may be absent.
      MergeActions actions;
      for (Pair child : pair.children()) {
        if (child.rule() == Rule::pattern_item)
          pattern = TRY(parse_pattern_item(child));
        else
          TRY(actions.add(child));
      }
      if (!pattern) return std::optional<Clause>();
      return Clause(MergeClause{std::move(*pattern), std::move(actions.on_create),
                                std::move(actions.on_match)});
    }
    case Rule::multi_unwind_clause:
    case Rule::unwind_clause:
      return Clause(TRY(parse_unwind_clause(pair)));
    case Rule::multi_call_clause:
      return Clause(TRY(parse_call_clause(pair)));
    case Rule::multi_set_clause: {
      SetClause c;
      for (Pair child : pair.children()) {
        if (child.rule() == Rule::assignment_list) c.items = TRY(parse_set_items(child));
      }
      return Clause(std::move(c));
    }
    case Rule::multi_remove_clause: {
      RemoveClause c;
      for (Pair child : pair.children()) {
        if (child.rule() == Rule::remove_item_list) TRY(add_remove_items(c.items, child));
      }
      return Clause(std::move(c));
    }
    case Rule::multi_delete_clause: {
      DeleteClause c;
      for (Pair child : pair.children()) {
        if (child.rule() == Rule::detach_keyword)
          c.detach = true;
        else if (child.rule() == Rule::delete_expr_list)
          TRY(add_delete_exprs(c.exprs, child));
      }
      return Clause(std::move(c));
    }
    case Rule::with_clause:
      return Clause(TRY(parse_with_clause(pair)));
    default:
      return std::optional<Clause>();
  }
}

}  // namespace

// ---- shared parts

Result<void> MergeActions::add(const Pair& child) {
  // Other children count as success and change nothing, so callers can pass each child of a MERGE
  // without sorting them first.
  if (child.rule() != Rule::on_create_clause && child.rule() != Rule::on_match_clause) return {};
  std::vector<SetItem>& target = child.rule() == Rule::on_create_clause ? on_create : on_match;
  // A second ON CREATE SET (or ON MATCH SET) adds its items after those of the first.
  for (Pair list : child.children()) {
    if (list.rule() != Rule::assignment_list) continue;
    for (SetItem& item : TRY(parse_set_items(list))) target.push_back(std::move(item));
  }
  return {};
}

// Appends to `out` and keeps what it already holds, so several lists can feed one vector. If a
// pattern fails, those parsed before it stay in `out`.
Result<void> add_create_patterns(std::vector<Pattern>& out, const Pair& create_pattern_list) {
  for (Pair p : create_pattern_list.children()) {
    if (p.rule() == Rule::create_pattern) out.push_back(TRY(parse_pattern(p)));
  }
  return {};
}

// Turns `npos` into an empty optional. For `p() YIELD x` the result is 4.
std::optional<size_t> find_yield_keyword(std::string_view text) {
  size_t at = text.find("YIELD");
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

bool call_has_implicit_args(const Pair& call) {
  std::optional<Pair> name;
  for (Pair child : call.children()) {
    if (child.rule() == Rule::procedure_name) {
      name = child;
      break;
    }
  }
  // A call pair must hold a `procedure_name`; the function returns a bare bool and has no way to
  // report a query error.
  TESSARYN_CHECK(name.has_value(), "CALL without procedure name");
  // The argument list, when written, is the first token after the name; the grammar skips
  // only blanks and line comments in between.
  std::string_view text = call.text();
  // Pair offsets count from the start of the whole query, but `text` starts at the call, hence the
  // subtraction. For `CALL a.b (1)` at offset 10, the name ends at 18, which is 8 within `text`;
  // skipping the blank gives 9, where the `(` stands, so the result is false.
  size_t i = grammar::separator_end(text, name->end() - call.start());
  // Reaching the end of the text means that no list was written. The size test must come first, as
  // it guards the index.
  return i >= text.size() || text[i] != '(';
}

// Children that `fill_match_head` declines are ignored, since its bool is not looked at; only
// errors stop the loop.
Result<IntermediateMatch> parse_match_part(const Pair& pair) {
  IntermediateMatch m;
  for (Pair child : pair.children()) TRY(fill_match_head(m, child));
  return m;
}

Result<OptionalMatch> parse_optional_match(const Pair& pair) {
  OptionalMatch m;
  for (Pair child : pair.children()) TRY(fill_match_head(m, child));
  return m;
}

// `items` stays empty unless a `yield_items` pair is present, so `YIELD *` sets `star` alone and a
// caller can tell it from a written list.
YieldSpec parse_yield_items(const Pair& pair) {
  YieldSpec spec;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::yield_star) {
      spec.star = true;
    } else if (child.rule() == Rule::yield_items) {
      std::vector<YieldItem> items;
      for (Pair item : child.children()) {
        if (item.rule() != Rule::yield_item) continue;
        TESSARYN_CHECK(item.has_children(), "yield_item must have ident");
        // A quoted name or alias means the name inside the backticks, as for RETURN aliases.
        YieldItem y{strip_backticks(item.child(0).text()), std::nullopt};
        // The second child, when there is one, is the alias: `YIELD a AS b, c` gives `a` with
        // alias `b`, then `c` with none.
        if (item.child_count() > 1) y.alias = variable_name(item.child(1).text());
        items.push_back(std::move(y));
      }
      spec.items = std::move(items);
    }
  }
  return spec;
}

// ---- statements

Result<MatchStatement> parse_match_stmt(const Pair& pair) { return parse_read_stmt(pair, true); }

// Passing false leaves the statement's own match fields at their defaults; a MATCH after the WITH
// lands in `intermediate_clauses`, in its place among the other clauses.
Result<MatchStatement> parse_with_stmt(const Pair& pair) { return parse_read_stmt(pair, false); }

// The three parts are collected by rule, not by position, and checked after the loop. If several
// are missing, the error names the first in the order expression, alias, body.
Result<UnwindStatement> parse_unwind_stmt(const Pair& pair) {
  std::optional<Expr> expr;
  std::optional<std::string> alias;
  std::optional<UnwindBody> body;
  for (Pair child : pair.children()) {
    switch (child.rule()) {
      case Rule::expr:
        expr = TRY(parse_expr(child));
        break;
      case Rule::ident:
        alias = variable_name(child.text());
        break;
      case Rule::unwind_create:
        body = TRY(parse_unwind_body(child, true));
        break;
      case Rule::unwind_return:
        body = TRY(parse_unwind_body(child, false));
        break;
      default:
        break;
    }
  }
  if (!expr) return tl::make_unexpected(guard_error("missing UNWIND expression"));
  if (!alias) return tl::make_unexpected(guard_error("missing UNWIND alias"));
  if (!body) return tl::make_unexpected(guard_error("missing UNWIND body"));
  return UnwindStatement{std::move(*expr), std::move(*alias), std::move(*body)};
}

// Each child is tried as a clause first, and the rest goes to `fill_tail`. Clauses keep their text
// order. Unlike `parse_read_stmt`, this does not insist on a RETURN.
Result<MultiClauseStatement> parse_multi_clause_stmt(const Pair& pair) {
  MultiClauseStatement s;
  for (Pair child : pair.children()) {
    std::optional<Clause> clause = TRY(parse_clause(child));
    if (clause)
      s.clauses.push_back(std::move(*clause));
    else
      TRY(fill_tail(s, child));
  }
  return s;
}

Result<MatchCreateStatement> parse_match_create_stmt(const Pair& pair) {
  MatchCreateStatement s;
  for (Pair child : pair.children()) {
    // True means the child belonged to the MATCH head and is done with. Only declined children are
    // tested for CREATE patterns and then passed to `fill_tail`.
    if (TRY(fill_match_head(s, child))) continue;
    if (child.rule() == Rule::create_pattern_list) {
      TRY(add_create_patterns(s.create_patterns, child));
    } else {
      TRY(fill_tail(s, child));
    }
  }
  return s;
}

Result<Statement> parse_single_stmt(const Pair& pair) {
  // Steps back from the pair's text to byte 0 of the query, so that offsets in the view equal pair
  // offsets: a pair spanning 5 to 20 gives a view of the first 20 bytes. This needs `pair.text()`
  // to point into the full query buffer. The scope is a named local so that it lasts until the
  // builder called below has returned.
  SpanIndexScope spans(std::string_view(pair.text().data() - pair.start(), pair.end()));
  switch (pair.rule()) {
    case Rule::explain_stmt:
      return parse_explain_stmt(pair);
    case Rule::create_index_stmt:
      return parse_index_stmt<CreateIndexStatement>(pair, "CREATE INDEX");
    case Rule::drop_index_stmt:
      return parse_index_stmt<DropIndexStatement>(pair, "DROP INDEX");
    case Rule::multi_clause_stmt:
      // The builders wrapped in `Statement(TRY(...))` return their concrete type, which
      // `parse_explain_stmt` also uses; the others already return a `Statement`.
      return Statement(TRY(parse_multi_clause_stmt(pair)));
    case Rule::match_stmt:
      return Statement(TRY(parse_match_stmt(pair)));
    case Rule::unwind_stmt:
      return Statement(TRY(parse_unwind_stmt(pair)));
    case Rule::with_stmt:
      return Statement(TRY(parse_with_stmt(pair)));
    case Rule::match_create_stmt:
      return Statement(TRY(parse_match_create_stmt(pair)));
    case Rule::match_merge_stmt:
      return parse_match_merge_stmt(pair);
    case Rule::delete_stmt:
      return parse_delete_stmt(pair);
    case Rule::set_stmt:
      return parse_set_stmt(pair);
    case Rule::remove_stmt:
      return parse_remove_stmt(pair);
    case Rule::create_stmt:
      return parse_create_stmt(pair);
    case Rule::merge_stmt:
      return parse_merge_stmt(pair);
    case Rule::call_stmt:
      return parse_call_stmt(pair);
    case Rule::return_stmt:
      return parse_return_stmt(pair);
    default:
      return tl::make_unexpected(
          guard_error("unexpected rule: " + std::string(grammar::rule_debug_name(pair.rule()))));
  }
}

}  // namespace tessaryn::cypher
