// Syntax-error messages for grammar failures.
#include "cypher/parser/syntax_error.h"

#include <array>

namespace tessaryn::cypher {
namespace {

using grammar::Rule;

// One row of kPhrases. The text is a view of a string literal, which lives as long as the program,
// so rows can be built at compile time and their views handed out freely.
struct Phrase {
  Rule rule;
  std::string_view text;
};

// The named phrases are those that several rules share or that are too long for a table row.
// Rewording one here changes the message for every rule that maps to it; for example, kStatement
// serves statement, union_stmt, single_stmt, explain_stmt and multi_clause_stmt.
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
constexpr std::string_view kMatch = "a MATCH clause";
constexpr std::string_view kCreate = "a CREATE clause";
constexpr std::string_view kReturn = "a RETURN clause";
constexpr std::string_view kCall = "a CALL clause";
constexpr std::string_view kRemoveItem = "a property or label to remove, like n.name or n:Label";
constexpr std::string_view kSortItem = "an expression to sort by";
constexpr std::string_view kRange = "a range like 1..3";
constexpr std::string_view kFunctionCall = "a function call like count(*)";
constexpr std::string_view kFunctionName = "a function name";
constexpr std::string_view kIdentifier = "an identifier";
constexpr std::string_view kString = "a string (e.g. 'hello')";
constexpr std::string_view kStringOperator =
    "a string operator (STARTS WITH, ENDS WITH, CONTAINS, =~)";

// The order of the rows carries no meaning, because kPhraseByRule is filled by rule number. A rule
// added to the grammar needs one row here, and a removed rule must lose its row, or the assertions
// below stop the build.
constexpr Phrase kPhrases[] = {
    {Rule::EOI, "end of query"},
    {Rule::statement, kStatement},
    {Rule::union_stmt, kStatement},
    {Rule::single_stmt, kStatement},
    {Rule::explain_stmt, kStatement},
    {Rule::union_op, "UNION or UNION ALL"},
    {Rule::multi_match_clause, kMatch},
    {Rule::multi_create_clause, kCreate},
    {Rule::multi_merge_clause, "a MERGE clause"},
    {Rule::multi_unwind_clause, kUnwind},
    {Rule::unwind_clause, kUnwind},
    {Rule::multi_call_clause, kCall},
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
    {Rule::return_clause, kReturn},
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
    {Rule::function_call, kFunctionCall},
    {Rule::property_map, "a property map like {name: 'Alice'}"},
    {Rule::ident, kIdentifier},
    {Rule::symbolic_name, "a name (e.g. Person, alice, my_label)"},
    {Rule::literal, "a value (string, number, boolean, or null)"},
    {Rule::integer_literal, kInteger},
    {Rule::integer, kInteger},
    {Rule::float_literal, "a number"},
    {Rule::string_literal, kString},
    // Every other rule, so that no rule's own name reaches a user.
    {Rule::WHITESPACE, "white space"},
    {Rule::COMMENT, "a comment"},
    {Rule::multi_clause_stmt, kStatement},
    {Rule::multi_clause_non_write, "a MATCH, WITH or UNWIND clause"},
    {Rule::multi_clause_non_write_or_call, "a MATCH, WITH, UNWIND or CALL clause"},
    {Rule::multi_clause_any, "a clause"},
    {Rule::delete_expr_list, "what to delete, like n"},
    {Rule::return_stmt, kReturn},
    {Rule::call_stmt, kCall},
    {Rule::procedure_name, "a procedure name like db.counts"},
    {Rule::create_index_stmt, "CREATE INDEX ON :Label(property)"},
    {Rule::drop_index_stmt, "DROP INDEX ON :Label(property)"},
    {Rule::yield_clause, "a YIELD clause"},
    {Rule::yield_star, "* (every column)"},
    {Rule::yield_items, "a column to yield, like node"},
    {Rule::yield_item, "a column to yield, like node"},
    {Rule::with_stmt, "a WITH clause"},
    {Rule::match_stmt, kMatch},
    {Rule::match_part, kMatch},
    {Rule::unwind_stmt, kUnwind},
    {Rule::unwind_create, kCreate},
    {Rule::unwind_return, kReturn},
    {Rule::create_stmt, kCreate},
    {Rule::create_pattern_list, kPattern},
    {Rule::create_pattern, kPattern},
    {Rule::match_create_stmt, kMatch},
    {Rule::match_merge_stmt, kMatch},
    {Rule::delete_stmt, kMatch},
    {Rule::set_stmt, kMatch},
    {Rule::expr_property_access, "a property access like n.name"},
    {Rule::remove_stmt, kMatch},
    {Rule::remove_item_list, kRemoveItem},
    {Rule::remove_item, kRemoveItem},
    {Rule::remove_property, "a property to remove, like n.name"},
    {Rule::remove_label, "a label to remove, like n:Label"},
    {Rule::merge_stmt, "a MERGE clause"},
    {Rule::on_create_clause, "ON CREATE SET"},
    {Rule::on_match_clause, "ON MATCH SET"},
    {Rule::rel_both, kRelPattern},
    {Rule::rel_right_bare, kRelPattern},
    {Rule::rel_left_bare, kRelPattern},
    {Rule::rel_both_bare, kRelPattern},
    {Rule::rel_undirected_bare, kRelPattern},
    {Rule::rel_detail, "a relationship's variable, type, properties or length"},
    {Rule::rel_type_spec, "a relationship type like :TYPE"},
    {Rule::var_length, "a length like *1..3"},
    {Rule::int_range, kRange},
    {Rule::fixed_length, "a number of hops"},
    {Rule::sort_items, kSortItem},
    {Rule::sort_item, kSortItem},
    {Rule::sort_direction, "ASC or DESC"},
    {Rule::cmp_or_value, kCondition},
    {Rule::comp_suffix, "a comparison operator (=, <>, <, >)"},
    {Rule::predicate_expr, kExpression},
    {Rule::cmp_primary, kExpression},
    {Rule::pattern_predicate, "a pattern like (a)-->(b)"},
    {Rule::is_not_null_suffix, "IS NOT NULL"},
    {Rule::is_null_suffix, "IS NULL"},
    {Rule::in_suffix, "IN and a list"},
    {Rule::string_pred_suffix, kStringOperator},
    {Rule::string_pred_op, kStringOperator},
    {Rule::is_kw, "IS"},
    {Rule::in_kw, "IN"},
    {Rule::null_kw, "NULL"},
    {Rule::not_kw, "NOT"},
    {Rule::case_operand, kExpression},
    {Rule::or_op, "OR"},
    {Rule::xor_op, "XOR"},
    {Rule::and_op, "AND"},
    {Rule::not_op, "NOT"},
    {Rule::starts_with_op, "STARTS WITH"},
    {Rule::ends_with_op, "ENDS WITH"},
    {Rule::contains_op, "CONTAINS"},
    {Rule::regex_match_op, "=~"},
    {Rule::in_expr, kExpression},
    {Rule::exp_expr, kExpression},
    {Rule::exp_op, "an arithmetic operator (^)"},
    {Rule::add_op, "an arithmetic operator (+, -)"},
    {Rule::mul_op, "an arithmetic operator (*, /, %)"},
    {Rule::dot_access, "a property access like .name"},
    {Rule::atom_primary, kExpression},
    {Rule::unary_minus_expr, "a negated value like -x"},
    {Rule::has_label_expr, "a label test like n:Label"},
    {Rule::dotted_function_call, kFunctionCall},
    {Rule::dotted_function_name, kFunctionName},
    {Rule::quantifier_expr, "a quantifier like any(x IN list WHERE x > 0)"},
    {Rule::quantifier_name, "all, any, none or single"},
    {Rule::subscript, "a subscript like [0]"},
    {Rule::subscript_inner, "an index or a range like 0 or 1..3"},
    {Rule::slice_full, kRange},
    {Rule::slice_from, kRange},
    {Rule::slice_to, kRange},
    {Rule::parameter, "a parameter like $name"},
    {Rule::param_name, "a parameter name"},
    {Rule::list_comp_where, "WHERE and a condition"},
    {Rule::list_comp_map, "| and an expression"},
    {Rule::list_literal, "a list like [1, 2]"},
    {Rule::map_literal, "a map like {key: value}"},
    {Rule::map_pair, "a map entry like key: value"},
    {Rule::map_key, "a map key"},
    {Rule::variable, "a variable"},
    {Rule::star, "*"},
    {Rule::unknown_function_call, kFunctionCall},
    {Rule::function_name, kFunctionName},
    {Rule::function_args, "function arguments"},
    {Rule::expr_list, kExpression},
    {Rule::property_pair, "a property like name: 'Alice'"},
    {Rule::property_key, "a property name"},
    {Rule::ident_list, kIdentifier},
    {Rule::fn_name_as_ident, kIdentifier},
    {Rule::function_name_word, kFunctionName},
    {Rule::plain_ident, kIdentifier},
    {Rule::backtick_ident, kIdentifier},
    {Rule::keyword, "a keyword"},
    {Rule::hex_integer, "a hexadecimal integer like 0x1F"},
    {Rule::octal_integer, "an octal integer like 0o17"},
    {Rule::exponent, "an exponent like e3"},
    {Rule::single_quoted_string, kString},
    {Rule::double_quoted_string, kString},
    {Rule::string_inner_sq, "the text of a string"},
    {Rule::string_inner_dq, "the text of a string"},
    {Rule::bool_literal, "true or false"},
    {Rule::null_literal, "null"},
};

// Phrase by rule number; every rule has one.
constexpr std::array<std::string_view, grammar::kRuleCount> kPhraseByRule = [] {
  // The braces start every slot as an empty view. A rule without a row therefore stays empty,
  // which is what the second assertion looks for.
  std::array<std::string_view, grammar::kRuleCount> table{};
  // A second row for the same rule would silently overwrite the first here, so this loop alone
  // does not reveal duplicates. The loop runs during compilation, where a rule number outside the
  // array is an error instead of a stray write.
  for (const Phrase& p : kPhrases) table[static_cast<std::size_t>(p.rule)] = p.text;
  return table;
}();
// The two assertions work as a pair. Equal counts alone would let one rule appear twice while
// another is left out; filled slots alone would let a rule appear twice. With as many rows as
// rules and no slot empty, each rule has exactly one row.
static_assert(std::size(kPhrases) == static_cast<std::size_t>(grammar::kRuleCount));
static_assert([] {
  for (std::string_view phrase : kPhraseByRule) {
    // Because an empty phrase counts as a missing one, a row may not use "" to mean that a rule
    // has nothing to say.
    if (phrase.empty()) return false;
  }
  return true;
}());

// True for every byte that starts a character: UTF-8 continuation bytes have the form 10xxxxxx,
// and masking with 0xC0 leaves 0x80 for those alone. For "é", stored as C3 A9, the first byte
// gives 0xC0 and counts, while the second gives 0x80 and does not. ASCII bytes count as well.
bool is_utf8_lead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

// A plain table lookup with no range check, so the argument must be a real rule below kRuleCount.
// The returned view refers to a string literal and stays valid without being copied.
std::string_view rule_description(Rule rule) {
  return kPhraseByRule[static_cast<std::size_t>(rule)];
}

// The separator is written before each phrase except the first, so it depends on both the index
// and the total. An empty span gives an empty string, which is why syntax_error_sentence tests for
// emptiness before calling. Rules that share a phrase are not merged: each rule passed in adds its
// phrase.
std::string describe_rules(std::span<const Rule> rules) {
  std::string out;
  const std::size_t n = rules.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) {
      // Two entries are a case of their own because they take no comma.
      if (n == 2) {
        out += " or ";
      } else {
        // With three rules, i = 1 gives ", " since 2 is not 3, and i = 2 gives ", or " since it is
        // the last, so the result reads "a, b, or c".
        out += i + 1 == n ? ", or " : ", ";
      }
    }
    out += rule_description(rules[i]);
  }
  return out;
}

// Both parameters have the same type, and the expected rules come first here although the sentence
// names the unexpected ones first. Swapped arguments would compile and turn the message around.
std::string syntax_error_sentence(std::span<const Rule> expected,
                                  std::span<const Rule> unexpected) {
  if (!unexpected.empty() && !expected.empty()) {
    return "unexpected " + describe_rules(unexpected) + "; expected " + describe_rules(expected);
  }
  if (!unexpected.empty()) return "unexpected " + describe_rules(unexpected);
  if (!expected.empty()) return "expected " + describe_rules(expected);
  // Reached only when both lists are empty, so the frame still ends with a sentence.
  return "unknown parsing error";
}

std::string source_line_at(std::string_view text, std::uint32_t pos) {
  // The backward search starts one byte before pos, so a newline at pos itself counts as the end
  // of its line and not as the start of the next. At pos 0 there is nothing before, and pos - 1
  // would wrap to the largest value and make rfind search the whole text from its end.
  const std::size_t prev_nl = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
  const std::size_t begin = prev_nl == std::string_view::npos ? 0 : prev_nl + 1;
  const std::size_t next_nl = text.find('\n', pos);
  // The end lies after the newline, so that the loop below meets the break and can show it. For
  // "a\nbc" and pos 3, begin is 2 and end is 4, giving "bc"; for pos 1, begin is 0 and end is 2,
  // giving "a" and the LF symbol.
  const std::size_t end = next_nl == std::string_view::npos ? text.size() : next_nl + 1;
  // The size test comes first because a failure at the end of the text has pos equal to
  // text.size(), where there is no byte to read.
  const bool at_break = pos < text.size() && (text[pos] == '\n' || text[pos] == '\r');
  std::string out;
  // Each visible break symbol takes three bytes in UTF-8 in place of one, so a line ending in CR
  // LF still fits the reserved space.
  out.reserve(end - begin + 6);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // The choice was made once for the whole line. Either way no raw CR or LF reaches the
      // result, which keeps the source on a single line of the frame.
      if (at_break) out += c == '\r' ? "\u240D" : "\u240A";
    } else {
      out += c;
    }
  }
  return out;
}

// Expects source_line without line breaks, as source_line_at returns it, and col counted from 1 in
// characters, not bytes. The result has no newline after the sentence.
std::string render_syntax_error(std::uint32_t line, std::uint32_t col, std::string_view source_line,
                                std::string_view sentence) {
  const std::string number = std::to_string(line);
  const std::string gutter(number.size(), ' ');
  std::string out;
  // Only an estimate to avoid regrowth. The source line counts twice because the caret row can
  // need nearly as many blanks as the line has characters.
  out.reserve(4 * gutter.size() + source_line.size() * 2 + sentence.size() + 64);
  out += gutter + "--> " + number + ":" + std::to_string(col) + "\n";
  out += gutter + " |\n";
  out += number + " | ";
  out += source_line;
  out += "\n" + gutter + " | ";
  // One blank per character before the column; tabs stay tabs so the caret lines up.
  std::uint32_t chars = 0;
  // Comparing chars + 1 with col, instead of subtracting from col, keeps a column of 0 from
  // wrapping. For col 4 the loop writes three blanks and the caret lands on the fourth character.
  // If col lies past the end of the line, the padding stops there and the caret follows the last
  // character.
  for (std::size_t i = 0; i < source_line.size() && chars + 1 < col; ++i) {
    const char c = source_line[i];
    // Continuation bytes add no padding: in "é = x" the x is the fifth character but the sixth
    // byte, and the caret needs four blanks, not five.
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

// The text must be the very one that was parsed, since failure.pos is a byte offset into it. The
// line and column are worked out once and used for both the frame and the span, so the two cannot
// disagree.
Error syntax_error_from_failure(std::string_view text, const grammar::ParseFailure& failure) {
  const grammar::LineCol at = failure.line_col(text);
  std::string message =
      render_syntax_error(at.line, at.column, source_line_at(text, failure.pos),
                          syntax_error_sentence(failure.expected, failure.unexpected));
  Error error = QueryError::new_owned(ErrorPhase::Parse, QueryErrorCode::UnexpectedSyntax,
                                      std::move(message));
  // This relies on new_owned giving an Error that holds a QueryError, as the pointer is not
  // tested. The reference points into error, so the span set through it is part of what is
  // returned.
  QueryError& q = *error.get_if<QueryError>();
  // Both offsets are failure.pos: the span marks a point in the text and covers no bytes.
  q.span = Span{failure.pos, failure.pos, at.line, at.column};
  return error;
}

}  // namespace tessaryn::cypher
