// The names that variables and aliases take as row columns. A row holds a bound node or
// relationship as its own column plus member columns "{name}.{member}", so a user's name holding
// a "." could be another binding's member column (an alias `a.k` is node a's property k). Such a
// name is held with each "." turned into a backtick, a character no name can hold (a quoted name
// ends at its first backtick), so it meets neither a member column nor another user's name.
// The names the planner and executor make for elements without a name ("_anon_1", "_sp_src",
// "_path", ...) all begin with "_", and so may a user's: a user's name beginning with "_" is held
// with a leading kHeldUnderscore, a byte no query text holds (it never stands in UTF-8), so it
// meets no made name and is never taken for one.
// Result column names, messages and EXPLAIN text turn both back (see cypher/shown_names.h).
#pragma once

#include <string>
#include <string_view>

namespace tessaryn::cypher {

inline constexpr char kDotInName = '`';
inline constexpr char kHeldUnderscore = '\xff';

// `name` as a row column: each "." turned into kDotInName, and kHeldUnderscore before a leading
// "_".
inline std::string row_name(std::string name) {
  for (char& c : name) {
    if (c == '.') c = kDotInName;
  }
  if (!name.empty() && name.front() == '_') name.insert(name.begin(), kHeldUnderscore);
  return name;
}

// A name as rows hold it, as the query wrote it.
inline std::string written_name(std::string_view held) {
  if (!held.empty() && held.front() == kHeldUnderscore) held.remove_prefix(1);
  std::string name(held);
  for (char& c : name) {
    if (c == kDotInName) c = '.';
  }
  return name;
}

// Orders names as rows hold them by the names the query wrote, in ascending byte order of those
// (a user's "_a" before "b", as written), so that no order the user sees depends on how a name is
// held. Two held names that are written alike (a made "_anon_1" and a user's) are ordered by how
// they are held, so the order stays strict.
struct WrittenOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    const auto written = [](std::string_view held, std::size_t at) {
      const char c = held[at];
      return static_cast<unsigned char>(c == kDotInName ? '.' : c);
    };
    const std::size_t a_from = !a.empty() && a.front() == kHeldUnderscore ? 1 : 0;
    const std::size_t b_from = !b.empty() && b.front() == kHeldUnderscore ? 1 : 0;
    std::size_t i = a_from;
    std::size_t j = b_from;
    for (; i < a.size() && j < b.size(); ++i, ++j) {
      if (written(a, i) != written(b, j)) return written(a, i) < written(b, j);
    }
    if (i < a.size() || j < b.size()) return j < b.size();
    return a < b;
  }
};

}  // namespace tessaryn::cypher
