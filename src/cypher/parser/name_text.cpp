// Writing a name as a query does, asking the grammar whether its bare text reads back whole.
#include "cypher/parser/name_text.h"

#include "cypher/ast/row_names.h"
#include "cypher/grammar/grammar.h"

namespace tessaryn::cypher {

std::string name_as_query_text(std::string_view held) {
  std::string name = written_name(held);
  // No name holds a backtick (a quoted name ends at its first), so a bare match of the whole
  // text is a plain name or a function word taken as one, never a quoted name.
  const grammar::GrammarResult bare = grammar::grammar_parse(grammar::Rule::ident, name);
  if (bare && !bare->top().empty()) {
    const auto pair = *bare->top().begin();
    if (pair.start() == 0 && pair.end() == name.size()) return name;
  }
  return "`" + name + "`";
}

}  // namespace tessaryn::cypher
