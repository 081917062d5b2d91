// Syntax-error messages for grammar failures.
#include "cypher/parser/syntax_error.h"

#include <array>

namespace tessaryn::cypher {
namespace {

using grammar::Rule;

struct Phrase {
  Rule rule;
  std::string_view text;
};

constexpr std::string_view kStatement =
    "a Cypher statement (MATCH, CREATE, DELETE, MERGE, EXPLAIN ...)";
constexpr std::string_view kAssignment = "a property assignment like n.prop = value";
constexpr std::string_view kSetItem = "a SET item (property, label, or map)";
constexpr std::string_view kPattern = "a graph pattern like (n:Label)";
constexpr std::string_view kPathPattern = "a path pattern like p = shortestPath((a)-[*]->(b))";
constexpr std::string_view kRelPattern = "a relationship pattern like -[:TYPE]->";
constexpr std::string_view kReturnItem = "a RETURN expression";
constexpr std::string_view kCondition = "a condition";
constexpr std::string_view kExpression = "an expression (property, literal, or function call)";
constexpr std::string_view kUnwind = "an UNWIND clause";
constexpr std::string_view kInteger = "an integer";

constexpr Phrase kPhrases[] = {
    {Rule::EOI, "end of query"},
    {Rule::statement, kStatement},
    {Rule::union_stmt, kStatement},
    {Rule::single_stmt, kStatement},
    {Rule::explain_stmt, kStatement},
    {Rule::union_op, "UNION or UNION ALL"},
    {Rule::multi_match_clause, "a MATCH clause"},
    {Rule::multi_create_clause, "a CREATE clause"},
    {Rule::multi_merge_clause, "a MERGE clause"},
    {Rule::multi_unwind_clause, kUnwind},
    {Rule::unwind_clause, kUnwind},
    {Rule::multi_call_clause, "a CALL clause"},
    {Rule::multi_set_clause, "a SET clause"},
    {Rule::multi_remove_clause, "a REMOVE clause"},
    {Rule::multi_delete_clause, "a DELETE clause"},
    {Rule::with_clause, "a WITH clause"},
    {Rule::optional_match_clause, "an OPTIONAL MATCH clause"},
    {Rule::detach_keyword, "DETACH"},
    {Rule::assignment_list, kAssignment},
    {Rule::assignment, kAssignment},
    {Rule::property_assignment_list, kAssignment},
    {Rule::set_item, kSetItem},
    {Rule::set_label, kSetItem},
    {Rule::set_map_merge, kSetItem},
    {Rule::set_map, kSetItem},
    {Rule::pattern_list, kPattern},
    {Rule::pattern_item, kPattern},
    {Rule::pattern, kPattern},
    {Rule::path_pattern, kPathPattern},
    {Rule::shortest_path_fn, kPathPattern},
    {Rule::all_shortest_paths_fn, kPathPattern},
    {Rule::node_pattern, "a node pattern like (n:Label {prop: value})"},
    {Rule::label_spec, "a label like :Person"},
    {Rule::rel_pattern, kRelPattern},
    {Rule::rel_right, kRelPattern},
    {Rule::rel_left, kRelPattern},
    {Rule::rel_undirected, kRelPattern},
    {Rule::where_clause, "a WHERE clause"},
    {Rule::return_clause, "a RETURN clause"},
    {Rule::distinct_keyword, "DISTINCT"},
    {Rule::return_items, kReturnItem},
    {Rule::return_item, kReturnItem},
    {Rule::alias, "an alias (AS name)"},
    {Rule::order_by_clause, "an ORDER BY clause"},
    {Rule::skip_clause, "a SKIP clause"},
    {Rule::limit_clause, "a LIMIT clause"},
    {Rule::bool_expr, kCondition},
    {Rule::xor_term, kCondition},
    {Rule::bool_term, kCondition},
    {Rule::bool_factor, kCondition},
    {Rule::bool_primary, kCondition},
    {Rule::exists_subquery, "an EXISTS { } subquery"},
    {Rule::exists_full_subquery, "an EXISTS { MATCH ... } subquery"},
    {Rule::case_expr, "a CASE expression"},
    {Rule::case_when_clause, "a WHEN condition"},
    {Rule::case_else_clause, "an ELSE value"},
    {Rule::comp_op, "a comparison operator (=, <>, <, >)"},
    {Rule::expr, kExpression},
    {Rule::add_expr, kExpression},
    {Rule::mul_expr, kExpression},
    {Rule::atom_expr, kExpression},
    {Rule::pattern_comprehension, "a pattern comprehension like [(n)-->() | expr]"},
    {Rule::list_comprehension, "a list comprehension like [x IN list | expr]"},
    {Rule::property_access, "a property access like n.name"},
    {Rule::function_call, "a function call like count(*)"},
    {Rule::property_map, "a property map like {name: 'Alice'}"},
    {Rule::ident, "an identifier"},
    {Rule::symbolic_name, "a name (e.g. Person, alice, my_label)"},
    {Rule::literal, "a value (string, number, boolean, or null)"},
    {Rule::integer_literal, kInteger},
    {Rule::integer, kInteger},
    {Rule::float_literal, "a number"},
    {Rule::string_literal, "a string (e.g. 'hello')"},
};
static_assert(std::size(kPhrases) == 73);

// Phrase by rule number; empty where the rule is shown under its name.
constexpr std::array<std::string_view, grammar::kRuleCount> kPhraseByRule = [] {
  std::array<std::string_view, grammar::kRuleCount> table{};
  for (const Phrase& p : kPhrases) table[static_cast<std::size_t>(p.rule)] = p.text;
  return table;
}();

bool is_utf8_lead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::string_view rule_description(Rule rule) {
  const std::string_view phrase = kPhraseByRule[static_cast<std::size_t>(rule)];
  return phrase.empty() ? grammar::rule_debug_name(rule) : phrase;
}

std::string describe_rules(std::span<const Rule> rules) {
  std::string out;
  const std::size_t n = rules.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) {
      if (n == 2) {
        out += " or ";
      } else {
        out += i + 1 == n ? ", or " : ", ";
      }
    }
    out += rule_description(rules[i]);
  }
  return out;
}

std::string syntax_error_sentence(std::span<const Rule> expected,
                                  std::span<const Rule> unexpected) {
  if (!unexpected.empty() && !expected.empty()) {
    return "unexpected " + describe_rules(unexpected) + "; expected " + describe_rules(expected);
  }
  if (!unexpected.empty()) return "unexpected " + describe_rules(unexpected);
  if (!expected.empty()) return "expected " + describe_rules(expected);
  return "unknown parsing error";
}

std::string source_line_at(std::string_view text, std::uint32_t pos) {
  const std::size_t prev_nl = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
  const std::size_t begin = prev_nl == std::string_view::npos ? 0 : prev_nl + 1;
  const std::size_t next_nl = text.find('\n', pos);
  const std::size_t end = next_nl == std::string_view::npos ? text.size() : next_nl + 1;
  const bool at_break = pos < text.size() && (text[pos] == '\n' || text[pos] == '\r');
  std::string out;
  out.reserve(end - begin + 6);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (at_break) out += c == '\r' ? "\u240D" : "\u240A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string render_syntax_error(std::uint32_t line, std::uint32_t col, std::string_view source_line,
                                std::string_view sentence) {
  const std::string number = std::to_string(line);
  const std::string gutter(number.size(), ' ');
  std::string out;
  out.reserve(4 * gutter.size() + source_line.size() * 2 + sentence.size() + 64);
  out += gutter + "--> " + number + ":" + std::to_string(col) + "\n";
  out += gutter + " |\n";
  out += number + " | ";
  out += source_line;
  out += "\n" + gutter + " | ";
  // One blank per character before the column; tabs stay tabs so the caret lines up.
  std::uint32_t chars = 0;
  for (std::size_t i = 0; i < source_line.size() && chars + 1 < col; ++i) {
    const char c = source_line[i];
    if (!is_utf8_lead(c)) continue;
    out += c == '\t' ? '\t' : ' ';
    ++chars;
  }
  out += "^---\n";
  out += gutter + " |\n";
  out += gutter + " = ";
  out += sentence;
  return out;
}

Error syntax_error_from_failure(std::string_view text, const grammar::ParseFailure& failure) {
  const grammar::LineCol at = failure.line_col(text);
  std::string message =
      render_syntax_error(at.line, at.column, source_line_at(text, failure.pos),
                          syntax_error_sentence(failure.expected, failure.unexpected));
  Error error = QueryError::new_owned(ErrorPhase::Parse, QueryErrorCode::UnexpectedSyntax,
                                      std::move(message));
  QueryError& q = *error.get_if<QueryError>();
  q.span = Span{failure.pos, failure.pos, at.line, at.column};
  return error;
}

}  // namespace tessaryn::cypher
