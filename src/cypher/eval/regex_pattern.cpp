// The rewrite of a user's pattern into RE2 syntax: one pass over the pattern that knows just
// enough of the syntax (escapes, bracket classes, \Q...\E quoting, group openings) to find the
// tokens it replaces and the depth of group nesting.
#include "cypher/eval/regex_pattern.h"

#include <algorithm>

namespace tessaryn::cypher {

namespace {

constexpr std::string_view kDigit = "\\p{Nd}";
constexpr std::string_view kNotDigit = "\\P{Nd}";
// The members of the Unicode classes, without brackets, for use inside a class.
constexpr std::string_view kSpaceMembers = "\\t-\\r\\x{85}\\p{Z}";
constexpr std::string_view kWordMembers = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";

class Rewriter {
 public:
  explicit Rewriter(std::string_view pattern) : p_(pattern) { out_.reserve(pattern.size() + 16); }

  std::optional<std::string> run() {
    while (i_ < p_.size()) {
      switch (p_[i_]) {
        case '\\':
          escape(false);
          break;
        case '[':
          bracket_class();
          break;
        case '(':
          if (++depth_ > kMaxRegexNesting) return std::nullopt;
          group_opening();
          break;
        case ')':
          if (depth_ > 0) --depth_;
          copy(1);
          break;
        default:
          copy(1);
      }
    }
    return std::move(out_);
  }

 private:
  void copy(std::size_t n) {
    n = std::min(n, p_.size() - i_);
    out_.append(p_.substr(i_, n));
    i_ += n;
  }
  void replace(std::size_t n, std::string_view with) {
    out_.append(with);
    i_ += n;
  }
  // Copies up to and including the first `end` from the current position, or to the end.
  void copy_through(std::string_view end, std::size_t from) {
    const std::size_t at = p_.find(end, from);
    copy(at == std::string_view::npos ? p_.size() - i_ : at + end.size() - i_);
  }

  // At a backslash.
  void escape(bool in_class) {
    if (i_ + 1 >= p_.size()) {
      copy(1);  // a trailing backslash, which RE2 refuses
      return;
    }
    switch (p_[i_ + 1]) {
      case 'd':
        return replace(2, kDigit);
      case 'D':
        return replace(2, kNotDigit);
      case 's':
        if (in_class) return replace(2, kSpaceMembers);
        out_ += '[';
        out_.append(kSpaceMembers);
        return replace(2, "]");
      case 'w':
        if (in_class) return replace(2, kWordMembers);
        out_ += '[';
        out_.append(kWordMembers);
        return replace(2, "]");
      case 'S':
        if (in_class) return copy(2);
        out_ += "[^";
        out_.append(kSpaceMembers);
        return replace(2, "]");
      case 'W':
        if (in_class) return copy(2);
        out_ += "[^";
        out_.append(kWordMembers);
        return replace(2, "]");
      case 'Q':
        // Everything up to \E is literal text, backslashes included.
        if (!in_class) return copy_through("\\E", i_ + 2);
        return copy(2);
      case 'p':
      case 'P':
      case 'x':
        // \p{Greek}, \x{263a}: the braces belong to the escape.
        if (i_ + 2 < p_.size() && p_[i_ + 2] == '{') return copy_through("}", i_ + 3);
        return copy(2);
      default:
        return copy(2);
    }
  }

  // At the opening bracket of a class; copies through its closing bracket.
  void bracket_class() {
    copy(1);
    if (i_ < p_.size() && p_[i_] == '^') copy(1);
    if (i_ < p_.size() && p_[i_] == ']') copy(1);  // a leading ] is a member
    while (i_ < p_.size()) {
      const char c = p_[i_];
      if (c == '\\') {
        escape(true);
      } else if (c == '[' && i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
        copy_through(":]", i_ + 2);  // [:alpha:]
      } else if (c == ']') {
        copy(1);
        return;
      } else {
        copy(1);
      }
    }
  }

  // At an opening parenthesis.
  void group_opening() {
    const std::string_view rest = p_.substr(i_);
    if (rest.starts_with("(?<") && rest.size() > 3 && rest[3] != '=' && rest[3] != '!') {
      return replace(3, "(?P<");
    }
    copy(1);
  }

  std::string_view p_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;
  std::string out_;
};

}  // namespace

std::optional<std::string> to_re2_pattern(std::string_view pattern) {
  return Rewriter(pattern).run();
}

}  // namespace tessaryn::cypher
