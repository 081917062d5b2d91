// The statement builders: one `single_stmt` alternative into a `Statement`, and the builders of
// the parts that several statement forms share.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/grammar/peg.h"
#include "error.h"

namespace tessaryn::cypher {

// The inner pair of one `single_stmt` pair.
Result<Statement> parse_single_stmt(const grammar::Pair& pair);

Result<MultiClauseStatement> parse_multi_clause_stmt(const grammar::Pair& pair);
Result<MatchStatement> parse_match_stmt(const grammar::Pair& pair);
Result<MatchStatement> parse_with_stmt(const grammar::Pair& pair);
Result<UnwindStatement> parse_unwind_stmt(const grammar::Pair& pair);
Result<MatchCreateStatement> parse_match_create_stmt(const grammar::Pair& pair);
Result<Statement> parse_create_stmt(const grammar::Pair& pair);
Result<Statement> parse_merge_stmt(const grammar::Pair& pair);
Result<Statement> parse_match_merge_stmt(const grammar::Pair& pair);
Result<Statement> parse_delete_stmt(const grammar::Pair& pair);
Result<Statement> parse_set_stmt(const grammar::Pair& pair);
Result<Statement> parse_remove_stmt(const grammar::Pair& pair);

// A `match_part` or `multi_match_clause` pair.
Result<IntermediateMatch> parse_match_part(const grammar::Pair& pair);
Result<OptionalMatch> parse_optional_match(const grammar::Pair& pair);
// An `assignment_list` pair.
Result<std::vector<SetItem>> parse_set_items(const grammar::Pair& pair);
// One `remove_item` pair.
Result<RemoveItem> parse_remove_items(const grammar::Pair& pair);

struct YieldSpec {
  std::optional<std::vector<YieldItem>> items;
  bool star = false;
};
// A `yield_clause` pair.
YieldSpec parse_yield_items(const grammar::Pair& pair);

// Byte offset of the first "YIELD" (exact bytes, anywhere) in `text`.
std::optional<size_t> find_yield_keyword(std::string_view text);

// Whether a CALL (`call_stmt` or `multi_call_clause` pair) was written without an argument
// list: decided from the text right after the procedure name, past blanks and comments.
bool call_has_implicit_args(const grammar::Pair& call);

}  // namespace tessaryn::cypher
