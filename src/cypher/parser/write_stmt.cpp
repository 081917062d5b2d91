// The write statements (CREATE, MERGE, MATCH ... MERGE, DELETE, SET, REMOVE) and their SET and
// REMOVE items.
#include <optional>
#include <string>

#include "cypher/parser/clause.h"
#include "cypher/parser/expr.h"
#include "cypher/parser/pattern.h"
#include "cypher/parser/statement.h"
#include "cypher/parser/statement_parts.h"

namespace tessaryn::cypher {

using grammar::Pair;
using grammar::Rule;

namespace {

// Shared by both MERGE parsers, so a missing pattern reads the same with and without a leading
// MATCH.
Error missing_merge_pattern() { return QueryError::syntax_error("missing MERGE pattern"); }

// Turns one set_item pair into the record for its form, chosen by the rule of its first child; the
// pair must have that child.
Result<SetItem> parse_set_item(const Pair& item) {
  Pair form = item.child(0);
  switch (form.rule()) {
    case Rule::set_label: {
      SetLabels s;
      for (Pair child : form.children()) {
        if (child.rule() == Rule::ident) {
          s.variable = variable_name(child.text());
        } else if (child.rule() == Rule::label_spec) {
          // Labels are appended, so they add up in written order whether they come in one
          // label_spec or in several.
          for (Pair label : child.children()) s.labels.emplace_back(label.text());
        }
      }
      return SetItem(std::move(s));
    }
    case Rule::set_map_merge:
    // Both map forms hold a variable and an expression and are read alike; only the rule of the
    // form decides at the end which record is built.
    case Rule::set_map: {
      std::string variable;
      std::optional<Expr> value;
      for (Pair child : form.children()) {
        if (child.rule() == Rule::expr)
          value = TRY(parse_expr(child));
        else if (child.rule() == Rule::ident)
          variable = variable_name(child.text());
      }
      // Must stay ahead of the two returns, which dereference value: doing that on an empty
      // optional is undefined behaviour.
      TESSARYN_CHECK(value.has_value(), "SET map item without expression");
      if (form.rule() == Rule::set_map_merge)
        return SetItem(SetMapMerge{std::move(variable), std::move(*value)});
      return SetItem(SetMapOverwrite{std::move(variable), std::move(*value)});
    }
    case Rule::assignment: {
      Pair target = form.child(0);
      // The value is parsed before the target is examined, so when both are wrong the error in the
      // value is the one reported.
      Expr value = TRY(parse_expr(form.child(1)));
      std::string variable;
      // Here the target's owner is a full expression. It is parsed and accepted only if it comes
      // out as a bare variable, because an Assignment stores a variable name and not an
      // expression.
      if (target.rule() == Rule::expr_property_access) {
        Expr inner = TRY(parse_expr(target.child(0)));
        const auto* v = inner.as<VariableExpr>();
        if (v == nullptr)
          return tl::make_unexpected(
              QueryError::syntax_error("SET target expression must be a variable"));
        // The name is copied out because v points into inner, which ends with this block.
        variable = v->name;
      } else {
        variable = variable_name(target.child(0).text());
      }
      // Quoted names mean the names inside the backticks, as in property reads and patterns.
      std::string property = strip_backticks(target.child(1).text());
      return SetItem(Assignment{std::move(variable), std::move(property), std::move(value)});
    }
    default:
      return tl::make_unexpected(QueryError::syntax_error(
          "unexpected set item: " + std::string(grammar::rule_debug_name(form.rule()))));
  }
}

}  // namespace

// Keeps the written order and skips children that are not set_item pairs; with none the list is
// empty. The first item that fails ends the call with its error.
Result<std::vector<SetItem>> parse_set_items(const Pair& pair) {
  std::vector<SetItem> items;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::set_item) items.push_back(TRY(parse_set_item(child)));
  }
  return items;
}

// Parses a single remove_item, despite the plural name; add_remove_items calls it once per item.
Result<RemoveItem> parse_remove_items(const Pair& pair) {
  Pair form = pair.child(0);
  if (form.rule() == Rule::remove_label) {
    RemoveLabels r;
    for (Pair child : form.children()) {
      if (child.rule() == Rule::ident) {
        r.variable = variable_name(child.text());
      } else if (child.rule() == Rule::label_spec) {
        for (Pair label : child.children()) r.labels.emplace_back(label.text());
      }
    }
    return RemoveItem(std::move(r));
  }
  if (form.rule() == Rule::remove_property) {
    Pair access = form.child(0);
    // Backticks are stripped here too: the item must name the key that SET and reads use.
    return RemoveItem(RemoveProperty{variable_name(access.child(0).text()),
                                     strip_backticks(access.child(1).text())});
  }
  return tl::make_unexpected(QueryError::syntax_error(
      "unexpected remove item: " + std::string(grammar::rule_debug_name(form.rule()))));
}

// Appends to what out already holds. When an expression fails, the earlier ones stay in out;
// parse_delete_stmt returns the error at once, so its half-filled statement is dropped.
Result<void> add_delete_exprs(std::vector<Expr>& out, const Pair& delete_expr_list) {
  for (Pair e : delete_expr_list.children()) {
    if (e.rule() == Rule::expr) out.push_back(TRY(parse_expr(e)));
  }
  return {};
}

Result<void> add_remove_items(std::vector<RemoveItem>& out, const Pair& remove_item_list) {
  for (Pair item : remove_item_list.children()) {
    if (item.rule() == Rule::remove_item) out.push_back(TRY(parse_remove_items(item)));
  }
  return {};
}

// Everything except the pattern list goes to fill_tail, which passes over rules it does not know,
// so an unfamiliar child is ignored and not reported.
Result<Statement> parse_create_stmt(const Pair& pair) {
  CreateStatement s;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::create_pattern_list) {
      TRY(add_create_patterns(s.patterns, child));
    } else {
      TRY(fill_tail(s, child));
    }
  }
  return Statement(std::move(s));
}

Result<Statement> parse_merge_stmt(const Pair& pair) {
  // Kept in an optional until the loop ends, so that a MERGE without a pattern can be told from
  // one with a pattern and rejected before the statement is filled.
  std::optional<Pattern> pattern;
  MergeActions actions;
  MergeStatement s;
  for (Pair child : pair.children()) {
    if (child.rule() == Rule::pattern_item) {
      pattern = TRY(parse_pattern_item(child));
    } else {
      // Both calls see the same child. Each ignores the rules that belong to the other, so neither
      // has to report whether it took the child.
      TRY(actions.add(child));
      TRY(fill_tail(s, child));
    }
  }
  if (!pattern) return tl::make_unexpected(missing_merge_pattern());
  s.pattern = std::move(*pattern);
  s.on_create = std::move(actions.on_create);
  s.on_match = std::move(actions.on_match);
  return Statement(std::move(s));
}

Result<Statement> parse_match_merge_stmt(const Pair& pair) {
  std::optional<Pattern> pattern;
  MergeActions actions;
  MatchMergeStatement s;
  for (Pair child : pair.children()) {
    // The head is tried first, and a child it takes goes no further. The two kinds of pattern are
    // told apart by rule: a pattern_list fills the MATCH patterns, while a pattern_item is the
    // pattern to merge.
    if (TRY(fill_match_head(s, child))) continue;
    if (child.rule() == Rule::pattern_item) {
      pattern = TRY(parse_pattern_item(child));
    } else {
      TRY(actions.add(child));
      TRY(fill_tail(s, child));
    }
  }
  if (!pattern) return tl::make_unexpected(missing_merge_pattern());
  s.merge_pattern = std::move(*pattern);
  s.on_create = std::move(actions.on_create);
  s.on_match = std::move(actions.on_match);
  return Statement(std::move(s));
}

Result<Statement> parse_delete_stmt(const Pair& pair) {
  DeleteStatement s;
  for (Pair child : pair.children()) {
    if (TRY(fill_match_head(s, child))) continue;
    // The mere presence of the keyword sets the flag; it has no content to parse.
    if (child.rule() == Rule::detach_keyword) {
      s.detach = true;
    } else if (child.rule() == Rule::delete_expr_list) {
      TRY(add_delete_exprs(s.exprs, child));
    } else {
      TRY(fill_tail(s, child));
    }
  }
  return Statement(std::move(s));
}

Result<Statement> parse_set_stmt(const Pair& pair) {
  SetStatement s;
  for (Pair child : pair.children()) {
    if (TRY(fill_match_head(s, child))) continue;
    switch (child.rule()) {
      case Rule::assignment_list:
        // Assigned, not appended: a further assignment_list would replace the items read before
        // it.
        s.items = TRY(parse_set_items(child));
        break;
      case Rule::with_clause:
        // WITH clauses and later MATCH parts go into one list, which preserves their order
        // relative to each other. Separate lists would lose which came first.
        s.intermediate_clauses.emplace_back(TRY(parse_with_clause(child)));
        break;
      case Rule::match_part:
        s.intermediate_clauses.emplace_back(TRY(parse_match_part(child)));
        break;
      default:
        TRY(fill_tail(s, child));
        break;
    }
  }
  return Statement(std::move(s));
}

Result<Statement> parse_remove_stmt(const Pair& pair) {
  RemoveStatement s;
  for (Pair child : pair.children()) {
    if (TRY(fill_match_head(s, child))) continue;
    if (child.rule() == Rule::remove_item_list) {
      // Items are appended to the statement's own list; an error in one of them leaves through TRY
      // and discards the whole statement.
      TRY(add_remove_items(s.items, child));
    } else {
      TRY(fill_tail(s, child));
    }
  }
  return Statement(std::move(s));
}

}  // namespace tessaryn::cypher
