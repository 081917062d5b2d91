// A user's regular expression rewritten into the syntax that RE2 compiles with the meaning the
// query language gives it. RE2 reads \d, \s and \w (and their negations) as ASCII classes; the
// query language means the Unicode ones, so exactly these escapes are replaced:
//   \d  -> \p{Nd}                       \D  -> \P{Nd}
//   \s  -> [\t-\r\x{85}\p{Z}]           \S  -> [^\t-\r\x{85}\p{Z}]
//   \w  -> [\p{L}\p{M}\p{Nd}\p{Pc}]     \W  -> [^\p{L}\p{M}\p{Nd}\p{Pc}]
// Inside a bracket class the bracket-free forms go in (\d, \D, \s, \w); \S and \W have none
// there (a class cannot hold the complement of a union), so inside brackets they keep RE2's
// ASCII meaning. \b and \B stay ASCII word boundaries. Named groups written (?<name>...) become
// (?P<name>...), the only form older RE2 releases accept and one every release reads alike;
// (?<= and (?<! are left alone.
//
// Nothing else changes: no anchors or groups are added around the pattern, so the pattern is
// compiled exactly as the user wrote it and matched against whole strings by the caller.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaryn::cypher {

// Groups may nest this deep; a deeper pattern is refused before it is compiled.
inline constexpr std::size_t kMaxRegexNesting = 250;

// The pattern in RE2 syntax, or nothing when its groups nest deeper than kMaxRegexNesting.
// Malformed patterns are passed on for RE2 to refuse with its own message.
std::optional<std::string> to_re2_pattern(std::string_view pattern);

}  // namespace tessaryn::cypher
