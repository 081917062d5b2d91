// A name as a query writes it: bare where the grammar reads the bare text back as that name,
// quoted in backticks otherwise (reserved words such as `order`, names holding a space or a ".",
// names beginning with a digit). For text a user is told to write.
#pragma once

#include <string>
#include <string_view>

namespace tessaryn::cypher {

// `held`: the name as rows hold it (see cypher/ast/row_names.h).
std::string name_as_query_text(std::string_view held);

}  // namespace tessaryn::cypher
