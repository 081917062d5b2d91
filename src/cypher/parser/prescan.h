// Checks run on a query text before the grammar sees it: the size limit, strings left open at the
// end, and bracket nesting. Each is one forward pass that allocates only to report a failure.
// Also the quoted names holding a ".", which rows hold under other names (see row_name), and the
// words outside brackets, which the syntax hints read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace tessaryn::cypher {

inline constexpr std::uint64_t kMaxQueryBytes = 1'048'576;
inline constexpr std::uint64_t kMaxBracketDepth = 256;

// Fails with a limit error for a text longer than `kMaxQueryBytes` bytes.
Result<void> check_query_size(std::string_view text);
// That limit error, for a text of `size` bytes.
Error query_size_error(std::uint64_t size);

// Fails with an "unclosed ... string literal" syntax error when a '...' or "..." string runs to
// the end of the text. Strings, `//` comments and `backtick` names are read as the grammar reads
// them; the error's line and column count characters.
Result<void> check_unclosed_strings(std::string_view text);

// The names of the text that rows hold otherwise (see cypher/ast/row_names.h): backtick-quoted
// names that hold a ".", and names, quoted or not, that begin with "_"; without their backticks,
// each once, in text order; read as the grammar reads them, and also where the grammar will
// refuse the text. A word that is no name may be among them.
std::vector<std::string> held_names(std::string_view text);

// A run of letters, digits, `_` and non-ASCII bytes outside strings, comments, backtick names and
// brackets, at byte offset `pos` of the text.
struct TopLevelWord {
  std::uint32_t pos = 0;
  std::string_view text;
};
// Those words of `text`, in text order: the clause keywords and what stands between them.
std::vector<TopLevelWord> top_level_words(std::string_view text);

// Fails with a limit error as soon as (, [ and { together nest deeper than `kMaxBracketDepth`
// outside strings, comments and backtick names. Unbalanced brackets are left to the grammar.
Result<void> check_bracket_depth(std::string_view text);

}  // namespace tessaryn::cypher
