// The names that variables and aliases take as row columns. A row holds a bound node or
// relationship as its own column plus member columns "{name}.{member}", so a user's name holding
// a "." could be another binding's member column (an alias `a.k` is node a's property k). Such a
// name is held with each "." turned into a backtick, a character no name can hold (a quoted name
// ends at its first backtick), so it meets neither a member column nor another user's name.
// Result column names, messages and EXPLAIN text turn it back (see cypher/shown_names.h).
#pragma once

#include <string>
#include <string_view>

namespace tessaryn::cypher {

inline constexpr char kDotInName = '`';

// `name` as a row column: each "." turned into kDotInName.
inline std::string row_name(std::string name) {
  for (char& c : name) {
    if (c == '.') c = kDotInName;
  }
  return name;
}

// A name as rows hold it, as the query wrote it.
inline std::string written_name(std::string name) {
  for (char& c : name) {
    if (c == kDotInName) c = '.';
  }
  return name;
}

}  // namespace tessaryn::cypher
